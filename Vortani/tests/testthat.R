library(testthat)
library(Vortani)

test_check("Vortani")
