module VEX
  # A fixed grid of rows and columns for laying out interface elements.
  class Layout
    attr_reader :w, :h, :ratio_w, :ratio_h, :orientation, :gutter_left, :gutter_right, :gutter_top,
                :gutter_bottom, :cell_size, :gutter, :row_count, :col_count

    def initialize w, h, ratio_w, ratio_h, orientation
      @w = w
      @h = h
      @ratio_w = ratio_w
      @ratio_h = ratio_h
      @orientation = orientation
      @cell_size = 48
      @gutter = 4
      if orientation == :portrait
        @gutter_left = @gutter_right = 52
        @gutter_top = @gutter_bottom = 20
        @row_count = 24
        @col_count = 12
      else
        @gutter_left = @gutter_right = 20
        @gutter_top = @gutter_bottom = 52
        @row_count = 12
        @col_count = 24
      end
    end

    def row_max_index
      @row_count - 1
    end

    def col_max_index
      @col_count - 1
    end

    def rect opts = {}
      row = opts[:row] || 0
      col = opts[:col] || 0
      row = row_max_index - opts[:row_from_bottom] if opts[:row_from_bottom]
      col = col_max_index - opts[:col_from_right] if opts[:col_from_right]
      w = opts[:w] || 1
      h = opts[:h] || 1
      w = [w, opts[:max_width]].min if opts[:max_width]
      h = [h, opts[:max_height]].min if opts[:max_height]
      x = @gutter_left + @gutter * col + @cell_size * col + (opts[:dx] || 0)
      y = @h - @gutter_top - @gutter * row - @cell_size * row - @cell_size * h - (@gutter * h - 1) + (opts[:dy] || 0)
      width = @gutter * (w - 1) + @cell_size * w
      height = @gutter * (h - 1) + @cell_size * h
      width = 0 if width < 0
      height = 0 if height < 0
      result = { x: x, y: y, w: width, h: height, center_x: x + width / 2, center_y: y + height / 2 }
      result[:center] = { x: result[:center_x], y: result[:center_y] }
      opts[:merge] ? result.merge(opts[:merge]) : result
    end

    def reset
      @debug_primitives = nil
    end

    def serialize
      { w: @w, h: @h, ratio_w: @ratio_w, ratio_h: @ratio_h, orientation: @orientation,
        gutter_left: @gutter_left, gutter_right: @gutter_right, gutter_top: @gutter_top,
        gutter_bottom: @gutter_bottom, cell_size: @cell_size, gutter: @gutter }
    end

    def inspect
      serialize.inspect
    end

    def to_s
      serialize.to_s
    end
  end
end
