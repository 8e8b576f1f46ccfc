#include "vrec_converter/las/las_writer.h"
#include "vrec_converter/las/tests/test_support.h"
