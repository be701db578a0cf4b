# The helpers of the install tests' scripts, which read this file with
#   . "$(dirname "$0")/common.sh"

# need_tools "PACKAGES" TOOL...: ends the test as skipped (status 77) unless
# every TOOL is on the PATH; PACKAGES names what scripts/install-deps
# installs for them.
need_tools() {
    packages=$1
    shift
    for tool; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "SKIP: $tool is not installed (scripts/install-deps installs $packages)"
            exit 77
        fi
    done
}

fail() {
    echo "$*"
    exit 1
}

# lintian_clean FILE LOG: lintian --pedantic finds no error and no warning in
# FILE (a .changes or a .dsc) nor in the files it lists; its information and
# pedantic notes are shown.  lintian leaves files of its own in its TMPDIR
# (mldbm-elf-*): it gets one beside LOG, removed after it.
lintian_clean() {
    lintian_tmp=$(dirname "$2")/lintian-tmp
    rm -rf "$lintian_tmp"
    mkdir -p "$lintian_tmp"
    TMPDIR=$lintian_tmp lintian --pedantic --display-info "$1" >"$2" 2>&1 || true
    rm -rf "$lintian_tmp"
    # The package overrides appstream-metadata-validation-failed, a tag of
    # the lintian of Debian 13 and later (debian/kavro.lintian-overrides
    # says why); the lintian of Debian 12 has no such tag and calls the
    # override alien, which is all it may say of it.
    if grep '^[EW]:' "$2" |
        grep -v '^E: kavro: alien-tag appstream-metadata-validation-failed \[usr/share/lintian/overrides/kavro:[0-9]*\]$'; then
        fail "lintian finds errors or warnings in $1 or the files it lists"
    fi
    grep '^[IP]:' "$2" || true
}

# copy_tree SRC DEST: the files of the tree SRC that git tracks and the new
# ones it does not ignore (everything but build/ and .git outside git), as
# scripts/build-deb packages them, into the new directory DEST.
copy_tree() {
    mkdir "$2"
    (
        cd "$1"
        if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
            git ls-files -z --cached --others --exclude-standard |
                xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh
        else
            find . -path ./build -prune -o -path ./.git -prune -o -type f -print0
        fi | tar --null -T - -cf -
    ) | tar -xf - -C "$2"
}

# debian_mirror: prints the URI of the Debian archive from which this
# machine takes its own release, as its apt sources name it in the deb822
# form (sources.list.d/*.sources) or the one-line form (sources.list,
# sources.list.d/*.list); the first that serves a suite of Debian's own
# (not the security archive nor another vendor's), nothing when none does.
# ETC, /etc by default, is where the sources and os-release lie.
debian_mirror() {
    etc=${1:-/etc}
    codename=$(. "$etc/os-release" 2>/dev/null && echo "${VERSION_CODENAME:-}")
    {
        for f in "$etc"/apt/sources.list.d/*.sources; do
            [ -f "$f" ] || continue
            # A stanza a paragraph: each enabled deb stanza as "URI SUITE...".
            awk 'BEGIN { RS = ""; FS = "\n" }
                {
                    types = uris = suites = ""; enabled = 1
                    for (i = 1; i <= NF; i++) {
                        if ($i ~ /^[ \t]*#/) continue
                        key = tolower($i); sub(/[ \t]*:.*/, "", key)
                        value = $i; sub(/^[^:]*:[ \t]*/, "", value)
                        if (key == "types") types = value
                        else if (key == "uris") uris = value
                        else if (key == "suites") suites = value
                        else if (key == "enabled" && tolower(value) == "no") enabled = 0
                    }
                    split(uris, u, /[ \t]+/)
                    if (enabled && (" " types " ") ~ /[ \t]deb[ \t]/ && u[1] != "")
                        print u[1], suites
                }' "$f"
        done
        for f in "$etc"/apt/sources.list "$etc"/apt/sources.list.d/*.list; do
            [ -f "$f" ] || continue
            # deb [options] URI suite component...
            sed -n 's/^[ \t]*deb[ \t]\{1,\}\(\[[^]]*\][ \t]*\)\{0,1\}\([^ \t]\{1,\}\)[ \t]\{1,\}\([^ \t]\{1,\}\).*/\2 \3/p' "$f"
        done
    } 2>/dev/null | awk -v own="$codename" '
        {
            for (i = 2; i <= NF; i++) {
                suite = $i
                if (suite ~ /-security$/) continue
                sub(/-(updates|backports|proposed-updates)$/, "", suite)
                if (suite == own || suite ~ /^(bookworm|trixie|forky|sid|oldstable|stable|testing|unstable)$/) {
                    print $1
                    exit
                }
            }
        }'
}

# The fresh systems of the tests: a minimal Debian of the release asked
# for, with the git, make and sudo a newcomer has, and the tools that make
# users (passwd, which Debian 13 no longer counts as required), made by
# mmdebstrap from the machine's own mirror; system.sh enters one.

# system_make RELEASE ROOT LOG: makes the system in the new directory ROOT,
# mmdebstrap's output in LOG and its temporary files beside it; fails as
# mmdebstrap does.
system_make() {
    mirror=$(debian_mirror)
    mkdir -p "$2.tmp"
    status=0
    TMPDIR=$2.tmp timeout 900 mmdebstrap --variant=apt --include=git,make,passwd,sudo "$1" "$2" \
        "deb $mirror $1 main" </dev/null >"$3" 2>&1 || status=$?
    rm -rf "$2.tmp"
    return $status
}

# skip_unreachable WHAT LOG: the test is skipped, since no system of $release
# could be made from $mirror here; WHAT and the end of LOG say why.
skip_unreachable() {
    echo "$1"
    tail -n 20 "$2"
    echo "SKIP: no fresh $release system from $mirror here"
    exit 77
}

# system_remove ROOT: removes the system ROOT, unless a mount under it still
# shows here, whose tree is then not the test's to remove.
system_remove() {
    if awk -v r="$1" '$5 == r || index($5, r "/") == 1 { found = 1 } END { exit !found }' \
        /proc/self/mountinfo; then
        echo "a mount under $1 outlived its namespace; $1 is left as it is"
        return 1
    fi
    rm -rf --one-file-system "$1"
}
