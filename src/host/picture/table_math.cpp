#include "host/picture/table_math.h"

namespace intro::host::table_math {

namespace {

constexpr double Ln2 = 0.693147180559945309417232121458;

// 2^k, exactly, by repeated doubling or halving (no library scaling).
double PowerOfTwo(int k) {
    double r = 1.0;
    const double step = k >= 0 ? 2.0 : 0.5;
    for (int i = 0; i < (k >= 0 ? k : -k); ++i) r *= step;
    return r;
}

}  // namespace

double Exp(double x) {
    // x = k ln 2 + r with |r| <= ln 2 / 2, then a Taylor series for e^r.
    const double scaled = x / Ln2;
    int k = static_cast<int>(scaled >= 0 ? scaled + 0.5 : scaled - 0.5);
    const double r = x - k * Ln2;
    double term = 1.0;
    double sum = 1.0;
    for (int n = 1; n < 24; ++n) {
        term = term * r / n;
        sum += term;
    }
    return sum * PowerOfTwo(k);
}

double Log(double x) {
    // x = m 2^e with m in [1/sqrt 2, sqrt 2), then ln m = 2 atanh((m - 1) / (m + 1)).
    int e = 0;
    double m = x;
    while (m >= 1.4142135623730951) {
        m *= 0.5;
        ++e;
    }
    while (m < 0.7071067811865476) {
        m *= 2.0;
        --e;
    }
    const double z = (m - 1.0) / (m + 1.0);
    const double z2 = z * z;
    double power = z;
    double sum = 0.0;
    for (int n = 1; n < 60; n += 2) {
        sum += power / n;
        power *= z2;
    }
    return 2.0 * sum + e * Ln2;
}

double Pow(double x, double y) {
    if (x <= 0.0)
        return 0.0;
    return Exp(y * Log(x));
}

double Erf(double x) {
    const double sign = x < 0 ? -1.0 : 1.0;
    const double a = x < 0 ? -x : x;
    const double t = 1.0 / (1.0 + 0.3275911 * a);
    const double poly =
        t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429))));
    return sign * (1.0 - poly * Exp(-a * a));
}

double NormalCdf(double x) {
    return 0.5 * (1.0 + Erf(x * 0.70710678118654752440));
}

}  // namespace intro::host::table_math
