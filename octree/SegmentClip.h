#pragma once
// Clipping a line segment to an axis-aligned cell box, as the boundary marking
// uses it to follow a boundary edge down the tree.
//
// The box is half-open like the cells: a segment lying exactly in the plane of
// the box's low face misses it (it belongs to the neighbour below), one lying in
// the plane of its high face meets it.

// Cuts the segment (a, b) by the plane coordinate[axis] = offset and keeps the
// part on the high side (keepHigh) or the low side. A segment without positive
// distances is wholly low (one lying in the plane included), else one without
// negative distances is wholly high. Returns false when nothing is kept.
template <class Real>
bool clipSegmentByPlane(Real a[3], Real b[3], int axis, Real offset, bool keepHigh);

// Clips (a, b) to the box of the given centre and width, axis by axis (x, y,
// z), first by the low face keeping the high side, then by the high face
// keeping the low side. Returns false when the segment misses the box; a and
// b then hold a partly clipped segment.
template <class Real>
bool clipSegmentToBox(Real a[3], Real b[3], const Real center[3], Real width);

#include "octree/SegmentClip.inl"
