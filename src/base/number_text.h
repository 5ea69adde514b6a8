// The program's one way to write a floating-point number: the shortest text that reads back to
// the same value, as "0.1", "1.0", "123456.0", "1e-8" or "1.5e20".
#pragma once

#include <string>

namespace orvix::base {

// Non-finite values have no JSON form and give "null".
std::string format_f64(double value);
std::string format_f32(float value);

// The same shortest digits as text for people: never an exponent, whole numbers without a
// fraction ("42", "12.5", "0.001", "100000000000000000000"); "NaN", "inf" and "-inf".
std::string format_f64_display(double value);

}  // namespace orvix::base
