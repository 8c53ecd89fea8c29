#pragma once

// Roots of real polynomials by the three-stage shifted iteration of Jenkins and Traub
// (the real-coefficient variant, ACM TOMS algorithm 493), in double precision.

/// Largest degree the root finder accepts; its work arrays live on the stack.
constexpr int kMaxPolynomialDegree = 12;

/// Finds the roots of the polynomial whose degree + 1 coefficients are given from the highest
/// power down. Writes the real and imaginary parts of each root found to `realParts[i]` and
/// `imagParts[i]` (each array must hold `degree` values) and returns how many were found.
///
/// - A zero leading coefficient, a degree outside 1..kMaxPolynomialDegree or any coefficient
///   that is NaN or infinite is a failure with no roots (0).
/// - Zeros at the origin are removed first and reported as roots 0.
/// - When the shifted iteration fails to converge after its 20 attempts, the roots found so far
///   are returned with their count (less than `degree`).
/// - A real root has an imaginary part of exactly 0.
int FindPolynomialRoots(const double* coefficients, int degree, double* realParts, double* imagParts);
