#pragma once

template <class Real>
void OctNode::centerAndWidth(Real center[3], Real& width) const {
    width = Real(1) / Real(1 << depth);
    for (int axis = 0; axis < 3; ++axis) center[axis] = (Real(index(axis)) + Real(0.5)) * width;
}
