#pragma once
// Functions for building lookup tables, made only of IEEE additions, multiplications and
// divisions, each correctly rounded, so that a table comes out the same on every machine and
// with every library. No picture is made from floating point: the tables they fill are integers.
namespace intro::host::table_math {

// e^x for x from -700 to 700.
double Exp(double x);
// The natural logarithm of x > 0.
double Log(double x);
// x^y for x >= 0 (0^y = 0 for y > 0).
double Pow(double x, double y);
// The error function, to about 1e-7 (Abramowitz and Stegun 7.1.26): the same formula the monitor's
// shader evaluates.
double Erf(double x);
// The standard normal distribution up to x.
double NormalCdf(double x);

}  // namespace intro::host::table_math
