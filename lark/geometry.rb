module VEX
  # The game-facing geometry library (also args.geometry). The overlap tests
  # and searches (intersect_rect?, find_intersect_rect, find_all_intersect_rect,
  # find_intersect_rect_quad_tree, find_collisions) are native and added to
  # this module by the engine; everything else is here. Each function exists
  # on the module; the instance forms below take the receiver as the first
  # rectangle or point, for Hashes, entities and AttrRect objects.
  module Geometry
    # A quad tree stops splitting at this depth: rectangles of no size keep
    # fitting into ever smaller quarters, and would otherwise recurse until
    # the stack runs out.
    QUAD_TREE_MAX_DEPTH = 16

    def self.rect_props rect
      { x: rect.x, y: rect.y, w: rect.w, h: rect.h }
    end

    # The anchor a rectangle carries: 0 when it has none or it is no number.
    def self.__anchor__ rect, name
      value = if rect.is_a?(Hash)
                rect[name]
              elsif rect.respond_to?(name)
                rect.send(name)
              end
      value.is_a?(Numeric) ? value : 0
    end

    # [left, bottom, w, h] of a rectangle with its anchors applied.
    def self.__anchored__ rect
      w = rect.w
      h = rect.h
      anchor_x = __anchor__ rect, :anchor_x
      anchor_y = __anchor__ rect, :anchor_y
      # No anchor moves nothing, even a rectangle of infinite size (0 * inf is NaN).
      [anchor_x == 0 ? rect.x : rect.x - anchor_x * w, anchor_y == 0 ? rect.y : rect.y - anchor_y * h, w, h]
    end

    # Re-raises an error of a geometry function with the same class and a
    # text that names the function and its arguments.
    def self.__reraise__ e, text
      raise e.class, text + e.message.to_s
    end

    def self.inside_rect? inner_rect, outer_rect, tolerance = 0.0
      return nil if !inner_rect || !outer_rect
      il, ib, iw, ih = __anchored__ inner_rect
      ol, ob, ow, oh = __anchored__ outer_rect
      t = tolerance
      il + t >= ol - t && (il + iw) - t <= (ol + ow) + t &&
        ib + t >= ob - t && (ib + ih) - t <= (ob + oh) + t
    rescue Exception => e
      __reraise__ e, ":inside_rect? failed for inner_rect: #{inner_rect} outer_rect: #{outer_rect}.\n"
    end

    def self.scale_rect rect, percentage, *anchors
      anchors = anchors.flatten
      anchor_x = anchors[0] || 0
      anchor_y = anchors[1] || anchor_x
      scale_rect_extended rect, percentage_x: percentage, percentage_y: percentage, anchor_x: anchor_x, anchor_y: anchor_y
    rescue Exception => e
      __reraise__ e, ":scale_rect failed for rect: #{rect} percentage: #{percentage} anchors #{anchors}.\n"
    end

    def self.scale_rect_extended rect, percentage_x: nil, percentage_y: nil, anchor_x: nil, anchor_y: nil
      percentage_x ||= 1.0
      percentage_y ||= 1.0
      anchor_x ||= 0.0
      anchor_y ||= 0.0
      if rect.is_a?(Array)
        x, y, w, h = rect[0], rect[1], rect[2], rect[3]
      else
        x, y, w, h = rect.x, rect.y, rect.w, rect.h
      end
      new_w = w * percentage_x
      new_h = h * percentage_y
      new_x = x + (w - new_w) * anchor_x
      new_y = y + (h - new_h) * anchor_y
      if rect.is_a?(Array)
        [new_x, new_y, new_w, new_h] + (rect[4..-1] || [])
      elsif rect.is_a?(Hash)
        rect.merge(x: new_x, y: new_y, w: new_w, h: new_h)
      else
        rect.x = new_x
        rect.y = new_y
        rect.w = new_w
        rect.h = new_h
        rect
      end
    rescue Exception => e
      __reraise__ e, ":scale_rect_extended failed for rect: #{rect} percentage_x: #{percentage_x} " \
                     "percentage_y: #{percentage_y} anchor_x: #{anchor_x} anchor_y: #{anchor_y}.\n"
    end

    def self.__center_error__ name, rect, other_rect, e
      __reraise__ e, "* ERROR:\n#{name} for self #{rect} and other_rect #{other_rect}.\n"
    end

    def self.center_inside_rect rect, other_rect
      rect.shift_rect(0, 0).merge(x: other_rect.x + (other_rect.w - rect.w) / 2.0,
                                  y: other_rect.y + (other_rect.h - rect.h) / 2.0)
    rescue Exception => e
      raise e.class, "* ERROR:\ncenter_inside_rect for self #{rect} and other_rect #{other_rect}.\n#{e.message}.\n"
    end

    def self.center_inside_rect_x rect, other_rect
      rect.shift_rect(0, 0).merge(x: other_rect.x + (other_rect.w - rect.w) / 2.0, y: other_rect.y)
    rescue Exception => e
      raise e.class, "* ERROR:\ncenter_inside_rect_x for self #{rect} and other_rect #{other_rect}.\n#{e.message}.\n"
    end

    def self.center_inside_rect_y rect, other_rect
      rect.shift_rect(0, 0).merge(x: other_rect.x, y: other_rect.y + (other_rect.h - rect.h) / 2.0)
    rescue Exception => e
      raise e.class, "* ERROR:\ncenter_inside_rect_y for self #{rect} and other_rect #{other_rect}.\n#{e.message}.\n"
    end

    def self.rect_center_point rect
      { x: rect.x + rect.w / 2.0, y: rect.y + rect.h / 2.0 }
    end

    def self.rect_to_line rect
      { x: rect.x, y: rect.y, x2: rect.x + rect.w - 1, y2: rect.y + rect.h }
    end

    def self.shift_line line, dx, dy
      if line.is_a?(Array)
        copy = line.dup
        copy[0] += dx
        copy[1] += dy
        copy[2] += dx
        copy[3] += dy
        copy
      elsif line.is_a?(Hash)
        line.merge(x: line[:x] + dx, y: line[:y] + dy, x2: line[:x2] + dx, y2: line[:y2] + dy)
      else
        raise "shift_line for #{line} is not supported."
      end
    end

    def self.distance point_one, point_two
      Math.sqrt((point_two.x - point_one.x)**2 + (point_two.y - point_one.y)**2)
    rescue Exception => e
      __reraise__ e, ":distance failed for point_one: #{point_one} point_two #{point_two}.\n"
    end

    def self.__degrees__ radians
      radians * (180.0 / Math::PI)
    end

    def self.angle_to start_point, end_point
      angle = __degrees__ Math.atan2(end_point.y - start_point.y, end_point.x - start_point.x)
      angle += 360.0 if angle < 0
      angle >= 360.0 ? angle - 360.0 : angle
    rescue Exception => e
      __reraise__ e, ":angle_to failed for start_point: #{start_point} end_point: #{end_point}.\n"
    end

    def self.angle_from start_point, end_point
      (180.0 + __degrees__(Math.atan2(end_point.y - start_point.y, end_point.x - start_point.x))) % 360.0
    rescue Exception => e
      __reraise__ e, ":angle_from failed for start_point: #{start_point} end_point: #{end_point}.\n"
    end

    def self.point_inside_circle? point, circle_center_point, radius
      dx = point.x - circle_center_point.x
      dy = point.y - circle_center_point.y
      dx * dx + dy * dy < radius * radius
    rescue Exception => e
      __reraise__ e, ":point_inside_circle? failed for point: #{point} circle_center_point: " \
                     "#{circle_center_point} radius: #{radius}.\n"
    end

    def self.rotate_point point, angle, around = nil
      cx = around ? around.x : 0
      cy = around ? around.y : 0
      radians = angle * Math::PI / 180.0
      c = Math.cos(radians)
      s = Math.sin(radians)
      px = point.x - cx
      py = point.y - cy
      point.merge(x: px * c - py * s + cx, y: px * s + py * c + cy)
    end

    # The replacement for an infinite slope: the keyword, else the line's own.
    def self.__replace_infinity__ line, replace_infinity
      return replace_infinity if replace_infinity
      line.is_a?(Hash) ? line[:replace_infinity] : nil
    end

    def self.line_slope line, replace_infinity: nil
      x, y, x2, y2 = line.x, line.y, line.x2, line.y2
      if x == x2 && y == y2
        raise "* ERROR: ~Geometry::line_slope~\n" \
              "  I was given a line with zero length and can't compute its slope:\n" \
              "  #{line}\n"
      end
      return 0 if y == y2
      replacement = __replace_infinity__ line, replace_infinity
      if x == x2
        return nil unless replacement
        return y2 < y ? -replacement : replacement
      end
      slope = (y2 - y).to_f / (x2 - x)
      if slope.infinite?
        return nil unless replacement
        return slope < 0 ? -replacement : replacement
      end
      slope
    end

    def self.line_y_intercept line, replace_infinity: nil
      line.y - line_slope(line, replace_infinity: replace_infinity) * line.x
    rescue Exception => e
      raise e.class, "* ERROR: ~Geometry::line_y_intercept~\n" \
                     "The following exception was thrown for line: #{line}\n" \
                     "#{e.message}\n" \
                     "\n" \
                     "Consider passing in ~replace_infinity: VALUE~ to handle for vertical lines.\n"
    end

    # With a vertical line and no replacement for its slope the angle is the
    # limit of the formula as that slope grows without bound.
    def self.angle_between_lines line_one, line_two, replace_infinity: nil
      m1 = line_slope line_one, replace_infinity: replace_infinity
      m2 = line_slope line_two, replace_infinity: replace_infinity
      ratio = if m1.nil? && m2.nil?
                0.0
              elsif m1.nil?
                m2 == 0 ? Float::INFINITY : 1.0 / m2
              elsif m2.nil?
                m1 == 0 ? Float::INFINITY : -1.0 / m1
              else
                (m1 - m2).to_f / (1 + m2 * m1)
              end
      __degrees__ Math.atan(ratio)
    end

    def self.line_rise_run line
      dx = line.x2 - line.x
      dy = line.y2 - line.y
      length = Math.sqrt(dx * dx + dy * dy)
      return { x: 0, y: 0 } if length == 0
      { x: dx / length, y: dy / length }
    end

    def self.ray_test point, line
      x, y, x2, y2 = line.x, line.y, line.x2, line.y2
      slope = (y2 - y).to_f / (x2 - x)
      x, y, x2, y2 = x2, y2, x, y if x2 < x
      r = (x2 - x) * (point.y - y) - (point.x - x) * (y2 - y)
      if r == 0
        :on
      elsif r < 0
        slope >= 0 ? :right : :left
      else
        slope >= 0 ? :left : :right
      end
    end

    def self.line_rect line, min_w: 0, min_h: 0
      if min_w < 0 || min_h < 0
        raise "* ERROR: ~Geometry::line_rect~\n" \
              "  ~min_w~ and ~min_h~ must be greater than min\n" \
              "  line:  #{line}\n" \
              "  min_w: #{min_w}\n" \
              "  min_h: #{min_h}\n"
      end
      x = [line.x, line.x2].min
      y = [line.y, line.y2].min
      w = (line.x2 - line.x).abs
      h = (line.y2 - line.y).abs
      if w < min_w
        x -= min_w / 2
        w = min_w
      end
      if h < min_h
        y -= min_h / 2
        h = min_h
      end
      { x: x, y: y, w: w, h: h }
    end

    def self.line_to_rect line, min_w: 0, min_h: 0
      line_rect line, min_w: min_w, min_h: min_h
    end

    def self.line_intersect line_one, line_two, replace_infinity: nil
      x1, y1, x2, y2 = line_one.x, line_one.y, line_one.x2, line_one.y2
      x3, y3, x4, y4 = line_two.x, line_two.y, line_two.x2, line_two.y2
      d = (x1 - x2) * (y3 - y4) - (y1 - y2) * (x3 - x4)
      return nil if d == 0
      t = ((x1 - x3) * (y3 - y4) - (y1 - y3) * (x3 - x4)).to_f / d
      { x: x1 + t * (x2 - x1), y: y1 + t * (y2 - y1) }
    end

    def self.cubic_bezier t, a, b, c, d
      s = 1 - t
      s * s * s * a + 3 * s * s * t * b + 3 * s * t * t * c + t * t * t * d
    end

    def self.to_square size, x, y, anchor_x = 0.5, anchor_y = nil
      VEX::Log.puts_once :to_square_deprecated,
                         "* WARNING: Numeric#to_square and Geometry::to_square are deprecated and will not be " \
                         "replaced by another function.\n"
      anchor_y ||= anchor_x
      [x - size * anchor_x, y - size * anchor_y, size, size]
    rescue Exception => e
      __reraise__ e, ":to_square failed for size: #{size} x: #{x} y: #{y} anchor_x: #{anchor_x} anchor_y: #{anchor_y}.\n"
    end

    # --- quad tree --------------------------------------------------------------

    # The smallest box holding every rectangle where it is drawn (anchors
    # applied, as insertion applies them).
    def self.quad_tree_bounding_box rects
      return { x: 0, y: 0, w: 0, h: 0 } if !rects || rects.empty?
      left = bottom = right = top = nil
      rects.each do |rect|
        l, b, w, h = __anchored__ rect
        left = l if !left || l < left
        bottom = b if !bottom || b < bottom
        right = l + w if !right || l + w > right
        top = b + h if !top || b + h > top
      end
      { x: left, y: bottom, w: right - left, h: top - bottom }
    end

    def self.__quad_tree_node__ x, y, w, h
      { bounding_box: { x: x, y: y, w: w, h: h }, rects: [] }
    end

    # True when the rectangle was stored in the node or below it.
    def self.quad_tree_insert_rect node, rect, depth = 0
      box = node[:bounding_box]
      return false unless inside_rect? rect, box
      if depth < QUAD_TREE_MAX_DEPTH
        x, y, w, h = box[:x], box[:y], box[:w], box[:h]
        half_w = w / 2
        half_h = h / 2
        node[:top_left] ||= __quad_tree_node__ x, y + half_h, half_w, half_h
        node[:top_right] ||= __quad_tree_node__ x + half_w, y + half_h, half_w, half_h
        node[:bottom_left] ||= __quad_tree_node__ x, y, half_w, half_h
        node[:bottom_right] ||= __quad_tree_node__ x + half_w, y, half_w, half_h
        [:top_left, :top_right, :bottom_left, :bottom_right].each do |quarter|
          child = node[quarter]
          return quad_tree_insert_rect(child, rect, depth + 1) if inside_rect? rect, child[:bounding_box]
        end
      end
      node[:rects] << rect
      true
    end

    def self.quad_tree_create rects
      root = { bounding_box: quad_tree_bounding_box(rects), rects: [] }
      (rects || []).each do |rect|
        # A rectangle the box misses by a rounding error stays at the root
        # instead of being lost.
        root[:rects] << rect unless quad_tree_insert_rect root, rect
      end
      root
    end

    def self.create_quad_tree rects
      quad_tree_create rects
    end

    def self.intersects_rect? *args
      raise "intersects_rect? (with an \"s\") has been deprecated.\n" \
            "Use intersect_rect? instead (remove the \"s\").\n"
    end

    # --- instance forms -----------------------------------------------------------

    def inside_rect? outer_rect, tolerance = 0.0
      Geometry.inside_rect? self, outer_rect, tolerance
    end

    def scale_rect percentage, *anchors
      Geometry.scale_rect self, percentage, *anchors
    end

    def scale_rect_extended percentage_x: nil, percentage_y: nil, anchor_x: nil, anchor_y: nil
      own = ->(name) { is_a?(Hash) ? self[name] : (respond_to?(name) ? send(name) : nil) }
      Geometry.scale_rect_extended self,
                                   percentage_x: percentage_x || own.call(:percentage_x),
                                   percentage_y: percentage_y || own.call(:percentage_y),
                                   anchor_x: anchor_x || own.call(:anchor_x),
                                   anchor_y: anchor_y || own.call(:anchor_y)
    end

    def center_inside_rect other_rect
      Geometry.center_inside_rect self, other_rect
    end

    def center_inside_rect_x other_rect
      Geometry.center_inside_rect_x self, other_rect
    end

    def center_inside_rect_y other_rect
      Geometry.center_inside_rect_y self, other_rect
    end

    def anchor_rect anchor_x, anchor_y
      Geometry.rect_props(self).merge(x: x - anchor_x * w, y: y - anchor_y * h)
    end

    def rect_center_point
      Geometry.rect_center_point self
    end

    def rect_to_line
      Geometry.rect_to_line self
    end

    def angle_to other_point
      Geometry.angle_to self, other_point
    end

    def angle_from other_point
      Geometry.angle_from self, other_point
    end

    def point_inside_circle? circle_center_point, radius
      Geometry.point_inside_circle? self, circle_center_point, radius
    end

    def line_to_rect min_w: 0, min_h: 0
      Geometry.line_to_rect self, min_w: min_w, min_h: min_h
    end

    def angle_given_point other_point
      raise ":angle_given_point has been deprecated use :angle_from instead."
    end
  end
end

# Hashes are rectangles and points too (entities include the module where
# they are defined).
class Hash
  include VEX::Geometry
end
