#pragma once

namespace orvanta {

// The main thread is the thread of the Qt application (the process's first thread when there is
// none, as in tests on virtual time). Engine state belongs to it alone.
bool isMainThread();

// Stops the program when called off the main thread: such a call is a programming error, never
// a reachable input. Checked in debug builds only.
void assertMainThread(const char* where);

} // namespace orvanta

#ifdef NDEBUG
#define ORVANTA_ASSERT_MAIN_THREAD() ((void)0)
#else
#define ORVANTA_ASSERT_MAIN_THREAD() ::orvanta::assertMainThread(__func__)
#endif
