/* The real X interface, compiled here so that its private resource table can
 * be read: the documentation is checked against what the program reads. */
#include "../../src/xwindow.cpp"

#include "resource_table.h"

int table_size()
{
    return std::size(xresources);
}

TableEntry table_entry(int i)
{
    const XtResource &r = xresources[i];
    bool text = strcmp(r.default_type, XtRString) == 0;
    return {r.resource_name, r.resource_class, r.default_type,
            text ? static_cast<const char *>(r.default_addr) : nullptr};
}
