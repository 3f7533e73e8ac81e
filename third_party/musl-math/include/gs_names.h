/* Included before every source of this folder (not part of musl). The
 * functions here replace the C library's own; the internal helpers get
 * names of their own so that they never meet the C library's internals
 * (glibc's <math.h> declares __sin, __cos and __tan with other types). */
#include <math.h>
#define __sin gs_musl_sin
#define __cos gs_musl_cos
#define __tan gs_musl_tan
#define __sinl gs_musl_sinl
#define __cosl gs_musl_cosl
#define __tanl gs_musl_tanl
#define __sindf gs_musl_sindf
#define __cosdf gs_musl_cosdf
#define __tandf gs_musl_tandf
#define __rem_pio2 gs_musl_rem_pio2
#define __rem_pio2f gs_musl_rem_pio2f
#define __rem_pio2l gs_musl_rem_pio2l
#define __rem_pio2_large gs_musl_rem_pio2_large
#define __expo2 gs_musl_expo2
#define __expo2f gs_musl_expo2f
#define __math_oflow gs_musl_math_oflow
#define __math_uflow gs_musl_math_uflow
#define __math_xflow gs_musl_math_xflow
#define __math_invalid gs_musl_math_invalid
#define __math_divzero gs_musl_math_divzero
#define __math_oflowf gs_musl_math_oflowf
#define __math_uflowf gs_musl_math_uflowf
#define __math_xflowf gs_musl_math_xflowf
#define __math_invalidf gs_musl_math_invalidf
#define __math_divzerof gs_musl_math_divzerof
#define __math_invalidl gs_musl_math_invalidl
#define __exp_data gs_musl_exp_data
#define __exp2f_data gs_musl_exp2f_data
#define __log_data gs_musl_log_data
#define __log2_data gs_musl_log2_data
#define __logf_data gs_musl_logf_data
#define __log2f_data gs_musl_log2f_data
#define __pow_log_data gs_musl_pow_log_data
#define __powf_log2_data gs_musl_powf_log2_data
#define hidden __attribute__((__visibility__("hidden")))
