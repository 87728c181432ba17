// R values in the words of an error message, one wording for both packages'
// native code and, through vm_words() (map_describe()), their R code:
// a single number or flag as R prints it ("2.5", "NA", "-Inf", "TRUE"), a
// single string in quotes, NULL, else its type and length ("an integer
// vector of length 3", "a list of length 2", "a closure") or its class ("an
// object of class <Date>").

#include "vortanimap.h"

#include <stdio.h>
#include <string.h>

void vm_describe_number(double x, char *buf, size_t size) {
  if (R_IsNA(x)) {
    snprintf(buf, size, "NA");
  } else if (x != x) {
    snprintf(buf, size, "NaN");
  } else if (x - x != 0) {
    snprintf(buf, size, x > 0 ? "Inf" : "-Inf");
  } else {
    snprintf(buf, size, "%.15g", x + 0.0);  // + 0.0 turns -0 into 0
  }
}

void vm_describe_type(SEXP x, char *buf, size_t size) {
  const char *name = Rf_type2char(TYPEOF(x));
  snprintf(buf, size, "%s %s%s", strchr("aeiou", name[0]) ? "an" : "a", name,
           Rf_isVector(x) && TYPEOF(x) != VECSXP ? " vector" : "");
}

void vm_describe(SEXP x, char *buf, size_t size) {
  const SEXPTYPE type = TYPEOF(x);
  if (type == NILSXP) {
    snprintf(buf, size, "NULL");
    return;
  }
  if (Rf_isObject(x)) {
    SEXP klass = Rf_getAttrib(x, R_ClassSymbol);
    if (TYPEOF(klass) == STRSXP && XLENGTH(klass) > 0) {
      snprintf(buf, size, "an object of class <%s>",
               Rf_translateChar(STRING_ELT(klass, 0)));
      return;
    }
  }
  if (Rf_isVector(x) && XLENGTH(x) == 1) {
    switch (type) {
      case REALSXP:
        vm_describe_number(REAL(x)[0], buf, size);
        return;
      case INTSXP:
        if (INTEGER(x)[0] == NA_INTEGER) {
          snprintf(buf, size, "NA");
        } else {
          snprintf(buf, size, "%d", INTEGER(x)[0]);
        }
        return;
      case LGLSXP: {
        const int b = LOGICAL(x)[0];
        snprintf(buf, size, "%s",
                 b == NA_LOGICAL ? "NA"
                 : b             ? "TRUE"
                                 : "FALSE");
        return;
      }
      case STRSXP:
        if (STRING_ELT(x, 0) == NA_STRING) {
          snprintf(buf, size, "NA");
        } else {
          snprintf(buf, size, "\"%.40s\"", Rf_translateChar(STRING_ELT(x, 0)));
        }
        return;
      default:
        break;
    }
  }
  char what[64];
  vm_describe_type(x, what, sizeof what);
  if (Rf_isVector(x)) {
    snprintf(buf, size, "%s of length %lld", what, (long long)XLENGTH(x));
  } else {
    snprintf(buf, size, "%s", what);
  }
}

SEXP vm_words(SEXP x) {
  char buf[256];
  vm_describe(x, buf, sizeof buf);
  return Rf_mkString(buf);
}
