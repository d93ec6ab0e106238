// A visitor made of lambdas, one per alternative of a variant:
//     std::visit(Overloaded{[](A&) {...}, [](B&) {...}}, v);
#pragma once

namespace ezu {

template <class... F> struct Overloaded : F... { using F::operator()...; };
// Spelled out for tools whose compiler lacks aggregate deduction.
template <class... F> Overloaded(F...) -> Overloaded<F...>;

} // namespace ezu
