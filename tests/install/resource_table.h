/* The grid's resource table as the X interface compiles it, for the tests
 * that hold the documentation to it. */
#ifndef RESOURCE_TABLE_H
#define RESOURCE_TABLE_H

struct TableEntry {
    const char *name, *klass, *default_type, *default_value;
};

int table_size();
TableEntry table_entry(int i);

#endif
