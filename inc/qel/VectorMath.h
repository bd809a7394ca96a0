// The engine's vector names. They need MathGeoLib, which the build uses when its headers are
// found and never fetches; without it the names are not declared.
#pragma once

#if defined(QEL_HAVE_MATHGEOLIB)
#include <MathGeoLib.h>

namespace qel
{
    using Vector2f = math::float2;
    using Vector3f = math::float3;
    using Vector4f = math::float4;
}//namespace qel
#endif
