/* Every mix of integer-class and float parameters reaches its C function
 * with the right values in the right places. */
#include "helpers.h"

#include <array>
#include <type_traits>
#include <utility>

using namespace zt;

namespace {

// Generates a C function for each mix of integer and float parameters from none to eight and
// checks that the host calls each one correctly. A mix is written as a bit mask, where bit i set
// means that parameter i is a double. mix_class registers the functions under names made from the
// count and the mask, and the test builds the same names to call them. Each function records what
// it received in g_got, which the test reads straight after the call.
struct Got {
    int count;
    bool is_float[8];
    double value[8];
};
Got g_got;

// With Mask 5, binary 101, parameters 0 and 2 are double and parameter 1 is int64_t.
template <unsigned Mask, size_t I> using P = std::conditional_t<((Mask >> I) & 1u) != 0, double, int64_t>;

// Stores either kind as a double, which is exact for the small numbers used here, and keeps the
// real parameter type in is_float.
template <class T> void note(int i, T v) {
    g_got.is_float[i] = std::is_same_v<T, double>;
    g_got.value[i] = static_cast<double>(v);
}

// Declared without a body: only the specialisation below is used, and it exists to unpack the
// index sequence into I.
template <unsigned Mask, class Seq> struct Method;
template <unsigned Mask, size_t... I> struct Method<Mask, std::index_sequence<I...>> {
    static void *fn(HostObject *, P<Mask, I>... args) {
        g_got.count = sizeof...(I);
        (note(static_cast<int>(I), args), ...);
        return nullptr;
    }
};

template <size_t N, unsigned Mask> HostMethod method() {
    return reinterpret_cast<HostMethod>(&Method<Mask, std::make_index_sequence<N>>::fn);
}

// The sequence runs 0, 1, 2 and so on, so the element at index mask is the function for that mask.
// The table for eight parameters has 256 entries.
template <size_t N, unsigned... M>
constexpr std::array<HostMethod, sizeof...(M)> methods_for(std::integer_sequence<unsigned, M...>) {
    return {reinterpret_cast<HostMethod>(&Method<M, std::make_index_sequence<N>>::fn)...};
}

template <size_t N> const HostMethod *methods() {
    // Static, so the pointer handed out stays valid after the return.
    static const auto table = methods_for<N>(std::make_integer_sequence<unsigned, (1u << N)>{});
    return table.data();
}

HostClass *mix_class() {
    static HostClass *c = [] {
        HostClass *k = host_define_class("t_mix", nullptr, nullptr, sizeof(HostObject), nullptr, 0);
        const HostMethod *tables[9] = {methods<0>(), methods<1>(), methods<2>(), methods<3>(), methods<4>(),
                                       methods<5>(), methods<6>(), methods<7>(), methods<8>()};
        for (int n = 0; n <= 8; n++) {
            for (unsigned mask = 0; mask < (1u << n); mask++) {
                // Slots past n stay 0 and another 0 follows the eighth, so a list of eight types
                // ends in 0 too. For n = 3 and mask 5 the method is "m3_5" with the types float,
                // long, float.
                int t[8] = {0};
                for (int i = 0; i < n; i++) t[i] = (mask >> i) & 1u ? A_FLOAT : A_LONG;
                std::string name = "m" + std::to_string(n) + "_" + std::to_string(mask);
                host_add_method(k, tables[n][mask], name.c_str(), t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], 0);
            }
        }
        return k;
    }();
    return c;
}

class Dispatch : public LeakCheck {};

} // namespace

TEST_F(Dispatch, EveryParameterMixUpToEightArguments) {
    HostClass *c = mix_class();
    auto *o = static_cast<HostObject *>(host_instantiate(c));
    ASSERT_NE(o, nullptr);
    for (int n = 0; n <= 8; n++) {
        for (unsigned mask = 0; mask < (1u << n); mask++) {
            std::string name = "m" + std::to_string(n) + "_" + std::to_string(mask);
            /* longs to the float slots and floats to the long slots: every value converts */
            std::vector<Atom> args;
            // Each atom has the opposite type of its parameter. Parameter 0 gets 100 if it is a
            // float and 10.75 if it is an integer, where 10 must arrive: the fraction is cut off,
            // not rounded.
            for (int i = 0; i < n; i++) args.push_back((mask >> i) & 1u ? L(100 + i) : F(10.75 + i));
            // The count of -1 shows up a method that was not called, even for n = 0, where a real
            // call records 0.
            g_got = Got{-1, {}, {}};
            ASSERT_EQ(host_call_method_typed(o, S(name.c_str()), n, args.empty() ? nullptr : args.data(), nullptr),
                      HOST_ERR_NONE)
                << name;
            ASSERT_EQ(g_got.count, n) << name;
            for (int i = 0; i < n; i++) {
                bool f = (mask >> i) & 1u;
                EXPECT_EQ(g_got.is_float[i], f) << name << " parameter " << i;
                EXPECT_EQ(g_got.value[i], f ? 100.0 + i : static_cast<double>(10 + i)) << name << " parameter " << i;
            }
            /* the same method by machine words, where the float slots get the bits of a double */
            if (n > 0 && mask == 0) {
                void *w[8] = {};
                // Negative words test the full width: -1 cut to 32 bits and widened without its
                // sign would arrive as 4294967295. They also can't be mistaken for the positive
                // values left in g_got by the typed call.
                for (int i = 0; i < n; i++) w[i] = reinterpret_cast<void *>(static_cast<intptr_t>(-(i + 1)));
                host_call_method_raw(o, S(name.c_str()), w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
                for (int i = 0; i < n; i++) EXPECT_EQ(g_got.value[i], -(i + 1)) << name << " raw " << i;
            }
        }
    }
    host_release_object(o);
}
