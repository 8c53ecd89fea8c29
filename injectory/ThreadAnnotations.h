#pragma once

// Lock annotations that clang's thread-safety analysis checks (-Wthread-safety): which mutex
// guards a member, which locks a function needs held or must not hold, and the order between
// mutexes. Other compilers see nothing. scripts/test compiles the layers that use them with clang
// and the analysis as an error.
//
// The standard library's mutexes carry no annotations here, so annotated code uses the wrappers
// of injectory/Mutex.h.

#if defined(__clang__)
#define TARQ_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TARQ_THREAD_ANNOTATION(x)
#endif

// On a class: its objects are locks ("mutex") the analysis tracks.
#define TARQ_CAPABILITY(name) TARQ_THREAD_ANNOTATION(capability(name))
// On a class: an object that holds a lock from its construction to its destruction.
#define TARQ_SCOPED_CAPABILITY TARQ_THREAD_ANNOTATION(scoped_lockable)

// On a member: read and written only with the lock held.
#define TARQ_GUARDED_BY(x) TARQ_THREAD_ANNOTATION(guarded_by(x))
// On a pointer member: what it points at is read and written only with the lock held.
#define TARQ_PT_GUARDED_BY(x) TARQ_THREAD_ANNOTATION(pt_guarded_by(x))

// On a mutex member: taken only while the named mutexes are held / never while they are held.
#define TARQ_ACQUIRED_AFTER(...) TARQ_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define TARQ_ACQUIRED_BEFORE(...) TARQ_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))

// On a function: the caller holds the locks (named ...Locked throughout).
#define TARQ_REQUIRES(...) TARQ_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// As TARQ_REQUIRES, where holding the locks shared (for reading) is enough.
#define TARQ_REQUIRES_SHARED(...) TARQ_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// On a function: the caller must not hold the locks (it takes them itself).
#define TARQ_EXCLUDES(...) TARQ_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// On a function: it takes / releases / tries to take the locks and returns so.
#define TARQ_ACQUIRE(...) TARQ_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TARQ_RELEASE(...) TARQ_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TARQ_TRY_ACQUIRE(...) TARQ_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// The same for a lock held shared (for reading).
#define TARQ_ACQUIRE_SHARED(...) TARQ_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define TARQ_RELEASE_SHARED(...) TARQ_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
// On a function: it checks at run time that the lock is held, and the analysis takes it as held.
#define TARQ_ASSERT_CAPABILITY(x) TARQ_THREAD_ANNOTATION(assert_capability(x))
// On a function: returns a reference to the named lock.
#define TARQ_RETURN_CAPABILITY(x) TARQ_THREAD_ANNOTATION(lock_returned(x))

// On a function whose locking the analysis cannot follow (say why at each use).
#define TARQ_NO_THREAD_SAFETY_ANALYSIS TARQ_THREAD_ANNOTATION(no_thread_safety_analysis)
