# Plain values are never primitives: the outputs collections skip them when a
# game pushes a list that mixes primitives and values.
module ValueType
end

class Numeric; include ValueType; end
class Symbol; include ValueType; end
class NilClass; include ValueType; end
class TrueClass; include ValueType; end
class FalseClass; include ValueType; end

# The vector and matrix functions (vec2 ... mat4, mul, add, dot, cross,
# distance, normalize, determinant, inverse, transpose) are native and added
# by the engine; games include or extend this module to call them bare.
module MatrixFunctions
end

# Vectors and matrices are Hashes, so games read them like any other primitive.
class Vec2 < Hash; include ValueType; end
class Vec3 < Hash; include ValueType; end
class Vec4 < Hash; include ValueType; end
class Mat2 < Hash; include ValueType; end
class Mat3 < Hash; include ValueType; end
class Mat4 < Hash; include ValueType; end
