module VEX
  # The coordinate system of the logical canvas. The renderer learns of every
  # change of origin through set_grid.
  class Grid
    SCREEN_Y_DIRECTION = -1.0

    attr_reader :name, :origin_x, :origin_y, :left, :right, :top, :bottom, :center_x, :center_y,
                :left_margin, :bottom_margin, :rect, :center
    attr_accessor :allscreen_left, :allscreen_right, :allscreen_top, :allscreen_bottom, :allscreen_width,
                  :allscreen_height, :allscreen_offset_x, :allscreen_offset_y, :native_width, :native_height,
                  :native_scale, :native_scale_enum, :window_width, :window_height

    # A detached grid keeps its origin to itself (a game test's args).
    def initialize runtime, detached: false
      @runtime = runtime
      @detached = detached
      @allscreen_left = 0
      @allscreen_right = w
      @allscreen_top = h
      @allscreen_bottom = 0
      @allscreen_width = w
      @allscreen_height = h
      @allscreen_offset_x = 0
      @allscreen_offset_y = 0
      @native_width = w
      @native_height = h
      @native_scale = 1.0
      @native_scale_enum = 100
      @window_width = w
      @window_height = h
      origin_bottom_left!
    end

    def w
      @runtime.logical_width
    end

    def h
      @runtime.logical_height
    end

    def w_half
      w / 2
    end

    def h_half
      h / 2
    end

    def x
      0
    end

    def y
      0
    end

    def bottom_right
      [@right, @bottom].mark_as_common! :point, VEX::Primitive::Point
    end

    # The first call always reaches the renderer: until then it draws nothing.
    def origin_bottom_left!
      return if @name == :bottom_left
      @name = :bottom_left
      @origin_x = 0.0
      @origin_y = h.to_f
      @left = 0.0
      @right = w.to_f
      @top = h.to_f
      @bottom = 0.0
      @left_margin = 0.0
      @bottom_margin = 0.0
      @center_x = w / 2.0
      @center_y = h / 2.0
      rebuild_and_notify
    end

    def origin_center!
      return if @name == :center
      @name = :center
      @origin_x = w / 2.0
      @origin_y = h / 2.0
      @left = -w / 2.0
      @right = w / 2.0
      @top = h / 2.0
      @bottom = -h / 2.0
      @left_margin = 0.0
      @bottom_margin = 0.0
      @center_x = 0.0
      @center_y = 0.0
      rebuild_and_notify
    end

    def transform_x x
      @origin_x + x
    end

    def untransform_x x
      x - @origin_x
    end

    def transform_y y
      @origin_y - y
    end

    def untransform_y y
      @origin_y - y
    end

    def serialize
      { name: @name, origin_x: @origin_x, origin_y: @origin_y, w: w, h: h }
    end

    def inspect
      serialize.inspect
    end

    def to_s
      serialize.to_s
    end

    private

    def rebuild_and_notify
      @rect = [@left, @bottom, w, h].mark_as_common! :rect, VEX::Primitive::Rect
      @center = [@center_x, @center_y].mark_as_common! :point, VEX::Primitive::Point
      @runtime.ffi_draw.set_grid @origin_x, @origin_y, SCREEN_Y_DIRECTION.to_i unless @detached
    end
  end
end
