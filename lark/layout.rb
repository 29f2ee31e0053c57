module VEX
  # A fixed grid of rows and columns for laying out interface elements. Row 0
  # is the top row; coordinates are canvas points with y pointing up.
  class Layout
    attr_reader :ratio_w, :ratio_h, :orientation, :gutter_left, :gutter_right, :gutter_top, :gutter_bottom,
                :cell_size, :gutter, :row_count, :col_count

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

    # The layout used before a runtime exists: the fixed landscape canvas.
    def self.fallback
      @fallback ||= new(1280, 720, 16, 9, :landscape)
    end

    # Without an argument the layout's size; with one, the size of n cells.
    def w n = nil
      n.nil? ? @w : rect(w: n, h: 1)[:w]
    end

    def h n = nil
      n.nil? ? @h : rect(w: 1, h: n)[:h]
    end

    def row_max_index
      @row_count - 1
    end

    def col_max_index
      @col_count - 1
    end

    def cell_width
      @cell_size
    end

    def cell_height
      @cell_size
    end

    def gutter_width
      @gutter
    end

    def gutter_height
      @gutter
    end

    def outer_gutter
      @gutter_left
    end

    def rect *option_hashes
      opts = {}
      option_hashes.each { |o| opts = opts.merge(o) if o }
      row = opts[:row] || 0
      col = opts[:col] || 0
      row = row_max_index - opts[:row_from_bottom] if opts[:row_from_bottom]
      col = col_max_index - opts[:col_from_right] if opts[:col_from_right]
      cells_w = opts[:w] || 1
      cells_h = opts[:h] || 1
      cells_w = opts[:max_width] if opts[:max_width] && cells_w > opts[:max_width]
      cells_h = opts[:max_height] if opts[:max_height] && cells_h > opts[:max_height]
      x = @gutter_left + @gutter * col + @cell_size * col
      y = @h - @gutter_top - @gutter * row - @cell_size * row - @cell_size * cells_h - (@gutter * cells_h - 1)
      width = @gutter * (cells_w - 1) + @cell_size * cells_w
      height = @gutter * (cells_h - 1) + @cell_size * cells_h
      x += opts[:dx] || 0
      y += opts[:dy] || 0
      if opts[:include_row_gutter]
        x -= @gutter
        width += @gutter * 2
      end
      if opts[:include_col_gutter]
        y -= @gutter
        height += @gutter * 2
      end
      width = 0 if width < 0
      height = 0 if height < 0
      center_x = x + width / 2
      center_y = y + height / 2
      result = { x: x, y: y, w: width, h: height, center_x: center_x, center_y: center_y,
                 center: { x: center_x, y: center_y } }
      opts[:merge] ? result.merge(opts[:merge]) : result
    end

    def rect_group opts
      group = opts[:group] || []
      row = opts[:row] || 0
      col = opts[:col] || 0
      row = row_max_index - opts[:row_from_bottom] if opts[:row_from_bottom]
      col = col_max_index - opts[:col_from_right] if opts[:col_from_right]
      if (offset = opts[:col_offset])
        col = (@col_count - (offset[:count] || offset[:length] || 0) * (offset[:w] || 1)) / 2.0
      end
      if (offset = opts[:row_offset])
        row = (@row_count - (offset[:count] || offset[:length] || 0) * (offset[:h] || 1)) / 2.0
      end
      drow = opts[:drow] || 0
      dcol = opts[:dcol] || 0
      cells_w = opts[:w] || 0
      cells_h = opts[:h] || 0
      group.map do |element|
        placed = rect((element[:layout] || {}), { row: row, col: col }, { merge: opts[:merge], w: cells_w, h: cells_h })
        placed = placed.merge element
        if placed.primitive_marker == :label
          case placed[:alignment_enum]
          when 1 then placed[:x] += placed[:w] / 2
          when 2 then placed[:x] += placed[:w]
          end
        end
        row += drow
        col += dcol
        placed
      end
    end

    def point opts = {}
      opts[:w] = 1
      opts[:h] = 1
      opts[:row] ||= 0
      opts[:col] ||= 0
      r = rect opts
      r[:x] += r[:w] * opts[:col_anchor] if opts[:col_anchor]
      r[:y] += r[:h] * opts[:row_anchor] if opts[:row_anchor]
      r
    end

    # The reference's size centred on the target.
    def rect_center reference, target
      { x: target.x - (reference.w - target.w) / 2.0, y: target.y - (reference.h - target.h) / 2.0,
        w: reference.w, h: reference.h }
    end

    def row n
      rect(row: n, col: 0, w: 0, h: 0)[:y]
    end

    def row_from_bottom n
      row row_max_index - n
    end

    def col n
      rect(row: 0, col: n, w: 0, h: 0)[:x]
    end

    def col_from_right n
      col col_max_index - n
    end

    def logical_rect
      { x: 0, y: 0, w: @w, h: @h }
    end

    def safe_rect
      logical_rect
    end

    def control_rect
      { x: @gutter_left, y: @gutter_bottom, w: @w - @gutter_left - @gutter_right,
        h: @h - @gutter_top - @gutter_bottom }
    end

    def font_size_cell
      @cell_size / 1.33333
    end

    def font_size_xl
      font_size_cell
    end

    def font_size_lg
      font_size_cell * 0.8
    end

    def font_size_med
      font_size_cell * 0.7
    end

    def font_size
      font_size_med
    end

    def font_size_sm
      font_size_cell * 0.6
    end

    def font_size_xs
      font_size_cell * 0.5
    end

    def font_px_to_pt px
      (px / 1.33333).floor
    end

    def font_pt_to_px pt
      pt * 1.333333
    end

    def font_relative_size_enum size_enum
      size_enum = 1 if size_enum <= 0
      font_size_med / 22 * size_enum
    end

    # A border and a "row,col" label per cell, built once.
    def debug_primitives opts = {}
      @debug_primitives ||= begin
        primitives = []
        @col_count.times do |col|
          @row_count.times do |row|
            cell = rect row: row, col: col
            primitives << cell.merge(primitive_marker: :border).merge(opts)
            primitives << { x: cell[:center_x], y: cell[:center_y], text: "#{row},#{col}", size_enum: -3,
                            vertical_alignment_enum: 1, alignment_enum: 1, primitive_marker: :label }.merge(opts)
          end
        end
        primitives
      end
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
      serialize.to_s
    end

    def to_s
      serialize.to_s
    end
  end
end
