#pragma once

template <class Real, int Primal>
typename ElementMatrix<Real, Primal>::Iterator ElementMatrix<Real, Primal>::rowBegin(int slot) const {
    const int N = functionsPerElement;
    const int element = slot / N;
    return Iterator(element * N, slot % N, 0, (*this)[size_t(element)].values);
}

template <class Real, int Primal>
typename ElementMatrix<Real, Primal>::Iterator ElementMatrix<Real, Primal>::rowEnd(int slot) const {
    const int N = functionsPerElement;
    const int element = slot / N;
    return Iterator(element * N, slot % N, N, (*this)[size_t(element)].values);
}

template <class Real, int Primal>
size_t ElementMatrix<Real, Primal>::rowCount() const {
    return this->size() * size_t(functionsPerElement);
}

template <class Real, int Primal>
size_t ElementMatrix<Real, Primal>::rowSize(size_t) const {
    return size_t(functionsPerElement);
}
