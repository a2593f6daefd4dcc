// The check that every command call passes before it runs: time per call, and heap
// allocations per call (counted by replacing the global allocator for this program).

#include <atomic>
#include <cstdlib>
#include <new>
#include <string_view>

#include <benchmark/benchmark.h>

#include "context/admission.h"
#include "context/grants.h"

namespace {

// One process-wide count, atomic because any thread may allocate. It counts calls, not bytes, and
// only those that reach the two operators new replaced below; a direct malloc goes unseen.
std::atomic<std::size_t> g_allocations{0};

} // namespace

// GCC sees malloc inside the replaced operator new and free inside the replaced delete and
// calls them mismatched; as a pair they are not.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    // Relaxed order is enough, since only the total matters and no other data is published through
    // it.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which here would look like exhausted memory, so an empty request
    // asks for one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    // Forwarding counts an array allocation once, in the operator above.
    return operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
// The sized forms must be replaced too, as the compiler may call them for memory that came from
// malloc; free needs no size.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using lumra::context::PageOrigin;

void run(benchmark::State& state, std::string_view command, std::string_view window,
         PageOrigin origin, bool expect_admitted) {
    (void)lumra::context::command_grant_table(); // built outside the timed loop
    // Read after the grant table is built, so the table's own allocations stay out of the
    // difference.
    const std::size_t before = g_allocations.load();
    for (auto _ : state) {
        auto answer = lumra::context::admit_command(command, window, window, origin);
        benchmark::DoNotOptimize(answer);
        // Checked in each iteration, so that a time is not reported for the wrong path.
        // SkipWithError does not leave the loop by itself, hence the break.
        if (answer.has_value() != expect_admitted) {
            state.SkipWithError("unexpected answer");
            break;
        }
    }
    // kAvgIterations divides by the iteration count: 3000 allocations over 1000 iterations show as
    // 3.
    const double allocations = static_cast<double>(g_allocations.load() - before);
    state.counters["allocs/call"] =
        benchmark::Counter(allocations, benchmark::Counter::kAvgIterations);
}

void BM_GrantedFirstKey(benchmark::State& s) {
    run(s, "plugin:app|bundle_type", "album-editor", PageOrigin::local_page(), true);
}
void BM_GrantedDialogOpen(benchmark::State& s) {
    run(s, "plugin:dialog|open", "main", PageOrigin::local_page(), true);
}
void BM_GrantedLastKey(benchmark::State& s) {
    run(s, "plugin:window|title", "main", PageOrigin::local_page(), true);
}
void BM_ApplicationCommand(benchmark::State& s) {
    run(s, "card_import_scan", "main", PageOrigin::local_page(), true);
}
// Differs from BM_GrantedDialogOpen in the command alone, as BM_RefusedWindow does in the window
// alone, so each refusal can be compared with the same granted call.
void BM_RefusedUnknownKey(benchmark::State& s) {
    run(s, "plugin:dialog|save", "main", PageOrigin::local_page(), false);
}
void BM_RefusedWindow(benchmark::State& s) {
    run(s, "plugin:dialog|open", "settings", PageOrigin::local_page(), false);
}

constexpr int kRepetitions = 10;
BENCHMARK(BM_GrantedFirstKey)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_GrantedDialogOpen)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_GrantedLastKey)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_ApplicationCommand)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_RefusedUnknownKey)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_RefusedWindow)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
