# Plain values are never primitives: the outputs collections skip them when a
# game pushes a list that mixes primitives and values.
module ValueType
end

class Numeric; include ValueType; end
class Symbol; include ValueType; end
class NilClass; include ValueType; end
class TrueClass; include ValueType; end
class FalseClass; include ValueType; end

# Where the vector and matrix functions will live; games include it. It is
# empty so far.
module MatrixFunctions
end

# Vectors and matrices are Hashes, so games read them like any other primitive.
class Vec2 < Hash; include ValueType; end
class Vec3 < Hash; include ValueType; end
class Vec4 < Hash; include ValueType; end
class Mat2 < Hash; include ValueType; end
class Mat3 < Hash; include ValueType; end
class Mat4 < Hash; include ValueType; end
