library(testthat)
library(VortaniMap)

test_check("VortaniMap")
