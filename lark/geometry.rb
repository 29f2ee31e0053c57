module VEX
  # Geometry helpers. Only these two exist so far: there are no rectangle
  # tests or collision searches yet, native or Ruby.
  module Geometry
    def self.rect_props rect
      { x: rect.x, y: rect.y, w: rect.w, h: rect.h }
    end

    def self.cubic_bezier t, a, b, c, d
      s = 1 - t
      s * s * s * a + 3 * s * s * t * b + 3 * s * t * t * c + t * t * t * d
    end
  end
end
