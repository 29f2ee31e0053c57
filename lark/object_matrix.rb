# Vectors and matrices are Hashes, so games read them like any other primitive.
module ValueType
end

module MatrixFunctions
end

class Vec2 < Hash; include ValueType; end
class Vec3 < Hash; include ValueType; end
class Vec4 < Hash; include ValueType; end
class Mat2 < Hash; include ValueType; end
class Mat3 < Hash; include ValueType; end
class Mat4 < Hash; include ValueType; end
