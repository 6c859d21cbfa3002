/* Loads a table through the C interface of the loader and prints every record
 * with %a, so that a test can compare it with the C++ loader's records. The
 * header must compile as C: this file is built by a C compiler. */
#include <stdio.h>

#include "read_bin.h"

int main(int argc, char** argv) {
    table_record* records = (table_record*)1; /* must come back null on a refusal */
    const int count = read_bin_array(argc > 1 ? argv[1] : NULL, &records);
    if (count < 0) {
        printf("refused %s\n", records == NULL ? "null" : "not null");
        return 3;
    }
    printf("count %d\n", count);
    for (int i = 0; i < count; i++) {
        printf("%a %a %a %a\n", records[i].alpha, records[i].x, records[i].kappa, records[i].mass);
    }
    read_bin_free(records);
    return 0;
}
