// The runtime used from several threads at once, as engines on worker
// threads use it: symbols, objects, a shared hash table and the console.
#include "helpers.h"

#include <algorithm>
#include <set>
#include <thread>

using namespace zt;

namespace {

constexpr int kThreads = 8;

template <class F> void on_threads(int n, F f) {
    std::vector<std::thread> threads;
    for (int t = 0; t < n; ++t) threads.emplace_back(f, t);
    for (std::thread &t : threads) t.join();
}

} // namespace

// Enough texts to make the symbol table grow several times while threads
// intern them in different orders: each text still has one symbol.
TEST(Threads, EveryThreadGetsTheOneSymbolOfEachText) {
    constexpr int kTexts = 6000;
    std::vector<std::string> texts;
    for (int i = 0; i < kTexts; ++i) texts.push_back("threads.symbol." + std::to_string(i));
    std::vector<std::vector<Symbol *>> seen(kThreads, std::vector<Symbol *>(kTexts));
    on_threads(kThreads, [&](int t) {
        for (int k = 0; k < kTexts; ++k) {
            int i = (t % 2) ? kTexts - 1 - k : (k * 7 + t) % kTexts;
            seen[t][i] = host_intern_symbol(texts[i].c_str());
        }
    });
    std::set<Symbol *> distinct;
    for (int i = 0; i < kTexts; ++i) {
        for (int t = 1; t < kThreads; ++t) ASSERT_EQ(seen[t][i], seen[0][i]) << texts[i];
        ASSERT_STREQ(seen[0][i]->s_name, texts[i].c_str());
        distinct.insert(seen[0][i]);
        EXPECT_EQ(host_intern_symbol(texts[i].c_str()), seen[0][i]);
    }
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kTexts));
}

// Objects made and released on many threads at once, of the runtime's
// classes and of a class each thread defines for itself: each is live until
// its release and not after, and the counters end where they began.  Each
// thread's own class has a size of its own, so that only that thread can
// reuse the memory of its released objects before it looks at them.
TEST(Threads, ObjectsMadeAndReleasedOnManyThreads) {
    host_list_new(); // the runtime's own classes exist before the counts
    int64_t objects = zelhost_live_objects();
    int64_t blocks = zelhost_live_blocks();
    std::vector<std::string> failures(kThreads);
    on_threads(kThreads, [&](int t) {
        std::string own = "threads.object." + std::to_string(t);
        HostClass *c = host_define_class(own.c_str(), nullptr, nullptr, 1000 + 16 * t, nullptr, 0);
        host_register_class(nobox(), c);
        const char *classes[] = {"dictionary", "atomarray", "probe", "linklist"};
        std::vector<HostObject *> mine, others;
        for (int i = 0; i < 3000; ++i) {
            Atom a = L(i);
            HostObject *o = host_create_object(nobox(), S(classes[i % 4]), 1, &a);
            auto *m = static_cast<HostObject *>(host_instantiate(host_find_class(nobox(), S(own.c_str()))));
            void *block = host_mem_alloc(16 + i % 64);
            if (!o || host_class_name_of(o) != S(classes[i % 4]) || host_class_of(m) != c) {
                failures[t] = "object " + std::to_string(i) + " is not what was made";
                return;
            }
            others.push_back(o);
            mine.push_back(m);
            host_mem_free(block);
            if (mine.size() == 50) {
                for (HostObject *h : others) host_release_object(h);
                for (HostObject *h : mine) host_release_object(h);
                for (HostObject *h : mine)
                    if (host_object_is_live(h)) failures[t] = "a released object reads live";
                mine.clear();
                others.clear();
            }
        }
        for (HostObject *h : others) host_release_object(h);
        for (HostObject *h : mine) host_release_object(h);
    });
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
    EXPECT_EQ(zelhost_live_objects(), objects);
    EXPECT_EQ(zelhost_live_blocks(), blocks);
}

// A hash table shared by threads: writers store their own keys while
// readers look them up; every store is found afterwards.
TEST(Threads, AHashTableSharedByThreads) {
    constexpr int kKeys = 20000;
    HostObject *table = host_table_new(0);
    std::vector<Symbol *> keys;
    for (int i = 0; i < kKeys; ++i) keys.push_back(S(("threads.key." + std::to_string(i)).c_str()));
    on_threads(kThreads, [&](int t) {
        for (int i = t; i < kKeys; i += kThreads) {
            if (t % 2 == 0) {
                host_table_store(table, keys[i], reinterpret_cast<void *>(static_cast<intptr_t>(i + 1)));
            } else {
                void *v = nullptr;
                host_table_lookup(table, keys[(i + 1) % kKeys], &v, nullptr);
            }
        }
    });
    for (int i = 0; i < kKeys; ++i) {
        void *v = nullptr;
        HostError err = host_table_lookup(table, keys[i], &v, nullptr);
        if ((i % kThreads) % 2 == 0) {
            ASSERT_EQ(err, HOST_ERR_NONE) << i;
            EXPECT_EQ(reinterpret_cast<intptr_t>(v), i + 1);
        } else {
            EXPECT_EQ(err, HOST_ERR_GENERIC) << i;
        }
    }
    host_release_object(table);
}

namespace {

// Takes no lock of its own: the runtime hands it one line at a time.
void record_line(void *userdata, HostConsoleKind, HostObject *, const char *line) {
    static_cast<std::vector<std::string> *>(userdata)->push_back(line);
}

} // namespace

// Lines posted from many threads reach the sink one at a time, whole.
TEST(Threads, ConsoleLinesFromManyThreadsArriveWhole) {
    std::vector<std::string> lines;
    host_set_console_sink(record_line, &lines);
    on_threads(kThreads, [](int t) {
        for (int i = 0; i < 300; ++i) host_post_error(nullptr, "thread %d line %d %s", t, i, std::string(200, 'x').c_str());
    });
    host_set_console_sink(nullptr, nullptr);
    std::vector<std::string> want;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < 300; ++i)
            want.push_back("thread " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(200, 'x'));
    std::sort(want.begin(), want.end());
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, want);
}
