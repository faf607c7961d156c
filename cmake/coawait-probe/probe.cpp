// Builds and runs a capturing lambda in each shape a co_await expression may hold it, and fails
// when the compiler destroys a capture more often than it made one (g++ 12 copies such a
// temporary bitwise into the coroutine's frame and destroys both copies), or when a shape does not
// run to its end. Each shape runs in a child process of its own, as a double free aborts.

#include "Probe.hpp"

#include <array>
#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace probe;

#define ON_QUEUE(body) run([c] { body; })

namespace {

Task plainCapture() {
    Counted c;
    co_await run([c] { (void)c; });
}

Task defaultCapture() {
    Counted c;
    co_await run([=] { (void)c; });
}

Task movedMutable() {
    Counted c;
    co_await run([m = std::move(c)]() mutable { ++m.value; });
}

Task returnType() {
    Counted c;
    co_await run([c]() -> int { return c.value; });
}

Task toCoroutineFunction() {
    Counted c;
    co_await later([c] { (void)c; });
}

Task subscriptCapture() {
    std::array<Counted, 1> v;
    co_await run([t = v[0]] { (void)t; });
}

Task bracedFunction() {
    Counted c;
    co_await run(std::function<void()>{[c] { (void)c; }});
}

Task bracedJob() {
    Counted c;
    co_await runJob(Job{[c] { (void)c; }});
}

Task coroutineLambda() {
    Counted c;
    co_await [c]() -> Task {
        co_await Later{};
        (void)c;
    }();
}

Task templateLambda() {
    Counted c;
    co_await runWith(1, [c]<class T>(T) { (void)c; });
}

Task inMacro() {
    Counted c;
    co_await ON_QUEUE((void)c);
}

Task lambdaBeforeTheCoAwait() {
    Counted c;
    keep([c] { (void)c; }, co_await Later{});
}

Task afterAWideQuote() {
    Counted c;
    co_await run(L'"', [c] { (void)c; });
}

Task defaultArgument() {
#ifndef __clang__
    co_await runDefault();
#else
    co_await Later{};
#endif
}

Task inAHeader() {
    Counted c;
    co_await fromHeader(c);
}

struct Shape {
    const char* name;
    Task (*body)();
};

constexpr Shape shapes[] = {
    {"[c] handed to run()", plainCapture},
    {"[=] handed to run()", defaultCapture},
    {"[m = std::move(c)]() mutable", movedMutable},
    {"[c]() -> int", returnType},
    {"[c] converted to std::function for a coroutine", toCoroutineFunction},
    {"[t = v[0]]", subscriptCapture},
    {"std::function<void()>{[c] {...}}", bracedFunction},
    {"Job{[c] {...}}", bracedJob},
    {"co_await [c]() -> Task {...}()", coroutineLambda},
    {"[c]<class T>(T) {...}", templateLambda},
    {"a lambda inside a macro", inMacro},
    {"a lambda before the co_await in the same statement", lambdaBeforeTheCoAwait},
    {"a lambda after L'\"'", afterAWideQuote},
    {"a lambda as a default argument", defaultArgument},
    {"a lambda in a .hpp file", inAHeader},
};

// 0 when the shape ran to its end and destroyed every capture it made exactly once.
int runShape(const Shape& shape) {
    {
        Task task = shape.body();
        task.start();
        while (!waiting().empty()) {
            const auto next = waiting().front();
            waiting().pop_front();
            next.resume();
        }
        if (!task.done())
            return 2;
    }
    return made == destroyed ? 0 : 1;
}

} // namespace

int main() {
    int unsound = 0;
    for (const auto& shape : shapes) {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            // The C library's own word on a double free would stand apart from the shape's.
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            _exit(runShape(shape));
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child) {
            std::printf("the probe could not run: %s\n", shape.name);
            return 1;
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            continue;
        ++unsound;
        if (WIFSIGNALED(status))
            std::printf("%s: the program died (signal %d)\n", shape.name, WTERMSIG(status));
        else if (WEXITSTATUS(status) == 2)
            std::printf("%s: the coroutine did not run to its end\n", shape.name);
        else
            std::printf("%s: a capture was destroyed more often than made\n", shape.name);
    }
    return unsound == 0 ? 0 : 1;
}
