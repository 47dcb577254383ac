// The SQL filter environment that every participant copies for its "DDSSQL" and
// "DDSSTRINGMATCH" filter classes.
#include "dds_c/sql/sql_filter.h"

// Supplies the starting table sizes, growth steps and three callbacks with which a generator is
// set up; initialize copies the whole struct, so later growth reads the copy. Both lookups and the
// free must be non-null or initialize refuses the environment. The free must match the lookups,
// because operands they make are released through it.
const DDS_SqlFilterEnvironment DDS_SQLFILTER_ENVIRONMENT_TEMPLATE = {256,
                                                                     32,
                                                                     32,
                                                                     16,
                                                                     32,
                                                                     16,
                                                                     4,
                                                                     16,
                                                                     1,
                                                                     {0, 0, 0, 0, 0, 0, 0, 0},
                                                                     DDS_SqlFilter_symbol_lookup,
                                                                     DDS_SqlFilter_enum_lookup,
                                                                     DDS_SqlFilter_free};
