#pragma once
// Algebraic-structure base templates. Each is parameterised by the derived
// type (Element) and builds its operators from a few operations the element
// supplies, so a small dense type gets its whole arithmetic from three or four
// loops. None of them is polymorphic: the derived type decides its own virtual
// operations and its layout.
//
// Element supplies:
//   VectorSpace:       void scaleInPlace(Real s);  void addScaledInPlace(const Element& e, Real s);
//   InnerProductSpace: Real innerProduct(const Element& e) const;
//   Algebra:           void setIdentity();  void multiplyAssign(const Element& left)  (this = left * this).

#include <cmath>

template <class Real, class Element>
class VectorSpace {
public:
    Element& operator+=(const Element& e) { return addScaled(e, Real(1)); }
    Element& operator-=(const Element& e) { return addScaled(e, Real(-1)); }
    Element& operator*=(Real s)
    {
        self().scaleInPlace(s);
        return self();
    }
    // Division by zero gives infinities and NaNs like the scalar type does.
    Element& operator/=(Real s) { return *this *= Real(1) / s; }

    Element operator+(const Element& e) const { return Element(self()) += e; }
    Element operator-(const Element& e) const { return Element(self()) -= e; }
    Element operator-() const { return Element(self()) *= Real(-1); }
    Element operator*(Real s) const { return Element(self()) *= s; }
    Element operator/(Real s) const { return Element(self()) /= s; }
    friend Element operator*(Real s, const Element& e) { return e * s; }

protected:
    ~VectorSpace() = default;

private:
    Element& addScaled(const Element& e, Real s)
    {
        self().addScaledInPlace(e, s);
        return self();
    }
    Element& self() { return static_cast<Element&>(*this); }
    const Element& self() const { return static_cast<const Element&>(*this); }
};

template <class Real, class Element>
class InnerProductSpace : public VectorSpace<Real, Element> {
public:
    // <this, e>.
    Real dot(const Element& e) const { return self().innerProduct(e); }
    // <this, this>.
    Real squareNorm() const { return dot(self()); }
    Real norm() const { return std::sqrt(squareNorm()); }
    // <this - e, this - e>.
    Real squareDistance(const Element& e) const { return (self() - e).squareNorm(); }

protected:
    ~InnerProductSpace() = default;

private:
    const Element& self() const { return static_cast<const Element&>(*this); }
};

template <class Real, class Element>
class Algebra : public VectorSpace<Real, Element> {
public:
    using VectorSpace<Real, Element>::operator*;
    using VectorSpace<Real, Element>::operator*=;

    // The multiplicative identity.
    static Element identity()
    {
        Element e;
        e.setIdentity();
        return e;
    }
    // this * e.
    Element operator*(const Element& e) const
    {
        Element product(e);
        product.multiplyAssign(self());
        return product;
    }
    // this = this * e.
    Element& operator*=(const Element& e)
    {
        Element& me = static_cast<Element&>(*this);
        me = me * e;
        return me;
    }

protected:
    ~Algebra() = default;

private:
    const Element& self() const { return static_cast<const Element&>(*this); }
};
