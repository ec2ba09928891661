/* The replay library's table of module loaders, cut down for the page: the intro plays one S3M
 * module, so the S3M loader is the only one built in. This file takes the place of the library's
 * own table (its format.c), which would pull in every loader it has. */
#include <stddef.h>

#include "format.h"

extern const struct format_loader libxmp_loader_s3m;

const struct format_loader* const format_loaders[] = {&libxmp_loader_s3m, NULL};

static const char* const format_names[] = {"Scream Tracker 3", NULL};

const char* const* format_list(void) {
    return format_names;
}
