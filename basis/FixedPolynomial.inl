#pragma once

template <int Degree>
double FixedPolynomial<Degree>::value(double x) const {
    double sum = coefficients[Degree];
    for (int k = Degree - 1; k >= 0; --k) sum = sum * x + coefficients[k];
    return sum;
}

template <int Degree>
FixedPolynomial<derivativeDegreeOf(Degree)> FixedPolynomial<Degree>::derivative() const {
    FixedPolynomial<derivativeDegreeOf(Degree)> result;
    for (int k = 1; k <= Degree; ++k) result.coefficients[k - 1] = coefficients[k] * k;
    return result;
}

template <int Degree>
FixedPolynomial<Degree + 1> FixedPolynomial<Degree>::antiderivative() const {
    FixedPolynomial<Degree + 1> result;
    for (int k = 0; k <= Degree; ++k) result.coefficients[k + 1] = coefficients[k] / (k + 1);
    return result;
}

template <int Degree>
double FixedPolynomial<Degree>::integral(double a, double b) const {
    // Power differences b^(k+1) - a^(k+1) directly, rather than Q(b) - Q(a),
    // keep the same rounding as the closed forms c_k (b^(k+1) - a^(k+1)) / (k+1).
    double sum = 0;
    double powerA = a, powerB = b;
    for (int k = 0; k <= Degree; ++k) {
        sum += coefficients[k] * (powerB - powerA) / (k + 1);
        powerA *= a;
        powerB *= b;
    }
    return sum;
}

template <int Degree>
FixedPolynomial<Degree> FixedPolynomial<Degree>::scaled(double s) const {
    FixedPolynomial result;
    double power = 1;
    for (int k = 0; k <= Degree; ++k) {
        result.coefficients[k] = coefficients[k] / power;
        power *= s;
    }
    return result;
}

template <int Degree>
FixedPolynomial<Degree> FixedPolynomial<Degree>::shifted(double t) const {
    // Coefficient k of p(x - t) is sum over n >= k of c_n * C(n, k) * (-t)^(n - k).
    double binomial[Degree + 1][Degree + 1] = {};
    for (int n = 0; n <= Degree; ++n) {
        binomial[n][0] = 1;
        for (int k = 1; k <= n; ++k) binomial[n][k] = binomial[n - 1][k - 1] + binomial[n - 1][k];
    }
    double negativePowers[Degree + 1];
    negativePowers[0] = 1;
    for (int k = 1; k <= Degree; ++k) negativePowers[k] = negativePowers[k - 1] * -t;

    FixedPolynomial result;
    for (int k = 0; k <= Degree; ++k) {
        double sum = 0;
        for (int n = k; n <= Degree; ++n) sum += coefficients[n] * binomial[n][k] * negativePowers[n - k];
        result.coefficients[k] = sum;
    }
    return result;
}

template <int Degree>
FixedPolynomial<Degree>& FixedPolynomial<Degree>::operator+=(const FixedPolynomial& other) {
    for (int k = 0; k <= Degree; ++k) coefficients[k] += other.coefficients[k];
    return *this;
}

template <int Degree>
FixedPolynomial<Degree>& FixedPolynomial<Degree>::operator-=(const FixedPolynomial& other) {
    for (int k = 0; k <= Degree; ++k) coefficients[k] -= other.coefficients[k];
    return *this;
}

template <int Degree>
FixedPolynomial<Degree>& FixedPolynomial<Degree>::operator*=(double factor) {
    for (int k = 0; k <= Degree; ++k) coefficients[k] *= factor;
    return *this;
}

template <int Degree>
FixedPolynomial<Degree>& FixedPolynomial<Degree>::operator/=(double divisor) {
    for (int k = 0; k <= Degree; ++k) coefficients[k] /= divisor;
    return *this;
}

template <int Degree>
FixedPolynomial<Degree> FixedPolynomial<Degree>::operator+(const FixedPolynomial& other) const {
    FixedPolynomial result = *this;
    return result += other;
}

template <int Degree>
FixedPolynomial<Degree> FixedPolynomial<Degree>::operator-(const FixedPolynomial& other) const {
    FixedPolynomial result = *this;
    return result -= other;
}

template <int Degree>
FixedPolynomial<Degree> FixedPolynomial<Degree>::operator-() const {
    FixedPolynomial result;
    for (int k = 0; k <= Degree; ++k) result.coefficients[k] = -coefficients[k];
    return result;
}

template <int Degree>
FixedPolynomial<Degree> FixedPolynomial<Degree>::operator*(double factor) const {
    FixedPolynomial result = *this;
    return result *= factor;
}

template <int Degree>
FixedPolynomial<Degree> FixedPolynomial<Degree>::operator/(double divisor) const {
    FixedPolynomial result = *this;
    return result /= divisor;
}

template <int Degree>
template <int OtherDegree>
FixedPolynomial<Degree + OtherDegree> FixedPolynomial<Degree>::operator*(
    const FixedPolynomial<OtherDegree>& other) const {
    FixedPolynomial<Degree + OtherDegree> result;
    for (int i = 0; i <= Degree; ++i)
        for (int j = 0; j <= OtherDegree; ++j) result.coefficients[i + j] += coefficients[i] * other.coefficients[j];
    return result;
}
