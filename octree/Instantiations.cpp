// The explicit instantiations of the octree subsystem: the two discretizations
// and the chopping of their real types.

#include "octree/MeshChopping.h"
#include "octree/MeshOctree.h"
#include "octree/SegmentClip.h"

// Explicit instantiation makes this translation unit emit the templates' code for the two pairs in
// use, float with Primal 1 and double with Primal 0. Instantiating the class covers its ordinary
// members but not its member templates, so those are named separately, as are the free functions.
// Each definition must be visible here, which the headers ensure by including their .inl files.
template class MeshOctree<float, 1>;
template class MeshOctree<double, 0>;

// Cutting depends on the scalar type alone, so one instance per Real suffices, without Primal.
template void splitPiece<float>(const int32_t*, int, int, float, std::vector<MeshVertex<float>>&, int32_t*, int&,
                                int32_t*, int&);
template void splitPiece<double>(const int32_t*, int, int, double, std::vector<MeshVertex<double>>&, int32_t*, int&,
                                 int32_t*, int&);
template void chopPieces<float>(OctNode*, const std::vector<MeshPiece>&, int, std::vector<MeshPiece>&,
                                std::vector<MeshVertex<float>>&, int);
template void chopPieces<double>(OctNode*, const std::vector<MeshPiece>&, int, std::vector<MeshPiece>&,
                                 std::vector<MeshVertex<double>>&, int);
template bool clipSegmentToBox<float>(float*, float*, const float*, float);
template bool clipSegmentToBox<double>(double*, double*, const double*, double);

// A member template needs its own line for each Record type; another record type would need a
// further pair.
template void MeshOctree<float, 1>::buildRestrictionRecords<RestrictionRecord>(std::vector<RestrictionRecord>&,
                                                                               mcflow::MessageSink&) const;
template void MeshOctree<double, 0>::buildRestrictionRecords<RestrictionRecord>(std::vector<RestrictionRecord>&,
                                                                                mcflow::MessageSink&) const;

// Tracking data and the identity coefficients.
#include "octree/IdentityCoefficients.h"
#include "octree/TrackingData.h"

template bool setTrackingData(const MeshOctree<float, 1>&, TrackingData<float, 1>&, bool, mcflow::MessageSink&);
template bool setTrackingData(const MeshOctree<double, 0>&, TrackingData<double, 0>&, bool, mcflow::MessageSink&);
template TriangleFrame<float> triangleFrameOf(const std::array<float, 3>&);
template TriangleFrame<double> triangleFrameOf(const std::array<double, 3>&);
// These definitions match the extern template declarations in IdentityCoefficients.h, which
// suppress implicit instantiation in including files; without them, calls there could fail to
// link.
template void setIdentityCoefficients(const MeshOctree<float, 1>&, Vector<Point4<float>>&);
template void setIdentityCoefficients(const MeshOctree<double, 0>&, Vector<Point4<double>>&);
