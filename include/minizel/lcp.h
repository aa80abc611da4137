/* miniZEL: the self-test of the box-bounded LCP solver.
 *
 * The solver itself is internal to the exact stepper: it works in the step's
 * scratch arena, which has no public form. */
#ifndef MINIZEL_LCP_H
#define MINIZEL_LCP_H

#include <minizel/common.h>

ZEL_EXTERN_C_BEGIN

/*---------------------------------- LCP self-test ----------------------------------------------*/

/* Solve 1000 random box-bounded problems of size 100 (50 unbounded rows, 50
 * rows with random finite boxes) and check each solution: A x = b + w to
 * within 1e-4 and every index at its low bound with w >= 0, at its high bound
 * with w <= 0, or inside its box with w = 0. Prints "dTestSolveLCP()" and one
 * line per problem (the index-set sizes, the solve time in milliseconds and
 * its running average) on standard output; a failed check is reported through
 * the internal-error hook (code 0), which does not return by default. Draws
 * from the library's random generator. Returns 1 when every problem passes,
 * 0 when the working memory cannot be allocated. */
ZEL_API int dTestSolveLCP(void);

ZEL_EXTERN_C_END

#endif /* MINIZEL_LCP_H */
