// Evaluates the C library's maths functions that the effect calls (double exp, log, pow, sin, cos, tan,
// tanh) at the same pseudo-random arguments on any machine and writes the results' bits, so that two
// machines' libraries can be compared bit for bit (scripts/arm64/maths).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace
{
// splitmix64: the same sequence on every machine.
std::uint64_t state = 0x5155'4f52'5645'4cull;
double uniform (double low, double high)
{
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    return low + (high - low) * (static_cast<double> (z >> 11) / 9007199254740992.0);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: maths OUTPUT\n");
        return 2;
    }
    std::FILE* out = std::fopen (argv[1], "wb");
    if (out == nullptr)
        return 1;
    constexpr int count = 200000;
    // Name, then the function at an argument drawn from the ranges the effect uses (and around them).
    struct Case
    {
        const char* name;
        double (*evaluate)();
    };
    const Case cases[] = {
        { "exp", [] { return std::exp (uniform (-60.0, 12.0)); } },
        { "log", [] { return std::log (uniform (1.0e-6, 1.0e5)); } },
        { "pow", []
          {
              // Drawn one after the other: the order in which arguments are evaluated is the compiler's.
              const double base = uniform (0.0, 20.0);
              return std::pow (base, uniform (-12.0, 12.0));
          } },
        { "pow(2,x)", [] { return std::pow (2.0, uniform (-2.0, 2.0)); } },
        { "pow(10,x)", [] { return std::pow (10.0, uniform (-3.0, 0.5)); } },
        { "sin", [] { return std::sin (uniform (-10.0, 10.0)); } },
        { "cos", [] { return std::cos (uniform (-10.0, 10.0)); } },
        { "tan", [] { return std::tan (uniform (0.0, 1.57)); } },
        { "tanh", [] { return std::tanh (uniform (-20.0, 20.0)); } },
    };
    for (const auto& c : cases)
    {
        std::fprintf (out, "%-12s", c.name);
        for (int i = 0; i < count; ++i)
        {
            const double value = c.evaluate();
            std::fwrite (&value, sizeof value, 1, out);
        }
    }
    return std::fclose (out) == 0 ? 0 : 1;
}
