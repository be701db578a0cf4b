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
