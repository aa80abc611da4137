/* miniZEL: step working memory.
 *
 * A world step takes all of its scratch memory from arenas that persist from
 * step to step and only grow, so that a simulation in steady state steps
 * without allocating. These calls tune how the arenas grow, replace the
 * allocator behind them, share them between worlds and give them back. */
#ifndef MINIZEL_STEP_H
#define MINIZEL_STEP_H

#include <minizel/common.h>

ZEL_EXTERN_C_BEGIN

/*---------------------------------- Stepping ---------------------------------------------------*/

/* Advance w by stepsize seconds with the exact solver: every island's
 * constraint rows are solved together as one box-bounded linear
 * complementarity problem, then the bodies are integrated; forces and
 * torques added since the last step are consumed, and joint feedback records
 * are filled. stepsize is not checked. Returns 1, or 0 when working memory
 * or threading resources could not be had or a posted call failed (islands
 * already stepped keep their results). The solve pivots on the rows one by
 * one, each pivot costing the square of the rows solved so far: meant for
 * islands of up to a few hundred rows (a column of ten boxes, 120 rows,
 * a fraction of a millisecond); a pile of 200 boxes in one island, some 5 000 rows,
 * takes tens of seconds a step, where dWorldQuickStep belongs. The solver
 * reports "LCP internal error, s <= 0" when a step runs backwards, is NaN,
 * or does not advance for more pivots in a row than there are rows, and
 * leaves the rows it has not reached at zero. */
ZEL_API int dWorldStep(dWorldID w, dScalar stepsize);

/* Advance w by stepsize seconds with the iterative solver: projected
 * Gauss-Seidel with over-relaxation on each island's constraint rows, for the
 * iteration count and relaxation factor W set on the world at that moment
 * (dWorldSetQuickStepNumIterations, dWorldSetQuickStepW); memory grows
 * linearly with the rows. Forces and torques added since the last step are
 * consumed and joint feedback records are filled. stepsize is not checked.
 * Returns 1, or 0 when working memory or threading resources could not be
 * had or a posted call failed (islands already stepped keep their results). */
ZEL_API int dWorldQuickStep(dWorldID w, dScalar stepsize);

/*---------------------------------- Step working memory ----------------------------------------*/

/* How step arenas grow. An arena that is too small is replaced by one of
 * max((required + overhead) * growth_factor, minimum_bytes) bytes. */
typedef struct dWorldStepReserveInfo {
  unsigned struct_size;   /* sizeof(dWorldStepReserveInfo); not checked */
  dScalar growth_factor;  /* default 1.2: 20 % above what a step needs */
  unsigned minimum_bytes; /* default 65536: no arena is smaller than this */
} dWorldStepReserveInfo;

/* The allocator behind a world's step arenas. The library calls allocate and
 * deallocate; reallocate is kept for completeness and never called by the
 * step. Sizes are in bytes. */
typedef struct dWorldStepMemoryFunctionsInfo {
  unsigned struct_size; /* sizeof(dWorldStepMemoryFunctionsInfo); not checked */
  void *(*allocate)(size_t size);                                /* null on failure */
  void *(*reallocate)(void *block, size_t oldsize, size_t newsize); /* null on failure */
  void (*deallocate)(void *block, size_t size);
} dWorldStepMemoryFunctionsInfo;

/* Set the arena growth policy of w's working memory (shared by every world
 * that shares it); the values are copied. Nullable: policy (back to the
 * defaults 1.2 and 65536). Returns 1, or 0 when memory ran out. */
ZEL_API int dWorldSetStepMemoryReservationPolicy(dWorldID w, const dWorldStepReserveInfo *policy);

/* Set the allocator of w's step arenas (shared by every world that shares
 * them); the three pointers are copied. Arenas already held go back to the
 * allocator they came from at once, and the next step allocates from the new
 * one. Nullable: memfuncs (back to dAlloc, dRealloc, dFree). Returns 1, or 0
 * when memory ran out. */
ZEL_API int dWorldSetStepMemoryManager(dWorldID w, const dWorldStepMemoryFunctionsInfo *memfuncs);

/* Make w use the working memory of from_world (creating it when from_world
 * has none), dropping w's own. The two worlds must not step at the same time.
 * Nullable: from_world (w gets private working memory again at its next
 * step). w sharing with itself changes nothing. Returns 1, or 0 when memory
 * ran out. */
ZEL_API int dWorldUseSharedWorkingMemory(dWorldID w, dWorldID from_world);

/* Give the arenas of w's working memory back to their allocator; policy,
 * allocator and sharing are kept and the next step allocates anew. */
ZEL_API void dWorldCleanupWorkingMemory(dWorldID w);

ZEL_EXTERN_C_END

#endif /* MINIZEL_STEP_H */
