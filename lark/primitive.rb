module VEX
  # What a primitive of each kind must answer, for the conversion errors. The
  # engine calls the required readers of every object it draws and the
  # optional ones only when the object has them (one it lacks reads as nil).
  module Help
    def self.solid_border_contract
      "A solid or border responds to: x, y, w, h (optional: r, g, b, a, blendmode_enum, anchor_x, anchor_y).\n"
    end

    def self.sprite_contract
      "A sprite responds to: x, y, w, h (optional: path, angle, a, r, g, b, tile_x, tile_y, tile_w, tile_h,\n" \
      "flip_horizontally, flip_vertically, angle_anchor_x, angle_anchor_y, source_x, source_y, source_w, source_h,\n" \
      "blendmode_enum, anchor_x, anchor_y).\n"
    end

    def self.label_contract
      "A label responds to: x, y (optional: text, size_enum, alignment_enum, r, g, b, a, font,\n" \
      "vertical_alignment_enum, blendmode_enum, size_px, anchor_x, anchor_y).\n"
    end

    def self.line_contract
      "A line responds to: x, y (optional: x2 and y2, or w and h for the end point; r, g, b, a, blendmode_enum).\n"
    end

    def self.screenshot_contract
      "A screenshot request responds to: path, x, y, w, h (optional: a, r, g, b and the sprite attributes).\n"
    end

    def self.primitive_contract kind
      case kind
      when :solid, :border then solid_border_contract
      when :sprite then sprite_contract
      when :label then label_contract
      when :line then line_contract
      when :screenshot then screenshot_contract
      else "A primitive's ~primitive_marker~ is one of :solid, :sprite, :label, :line or :border.\n"
      end
    end

    def self.serialization_too_large
      "* WARNING:\n" \
      "The serialization result of vex.serialize_state was larger than 20,000 characters. It's\n" \
      "recommended that you split the state into smaller parts and serialize them separately:\n" \
      "#+begin_src\n" \
      "  $vex.serialize_state \"player.txt\", args.state.player\n" \
      "  $vex.serialize_state \"world.txt\", args.state.world\n" \
      "#+end_src\n"
    end
  end

  # Attribute readers and writers that marking gives an Array primitive, by
  # position, and the primitive_marker of each kind.
  module Primitive
    def self.positions mod, names
      names.each_with_index do |name, index|
        mod.send(:define_method, name) { self[index] }
        mod.send(:define_method, "#{name}=") { |value| self[index] = value }
      end
    end

    module Common
      include VEX::Geometry

      def primitive?
        true
      end
    end

    module Point
      include Common
      Primitive.positions self, [:x, :y]
    end

    module Rect
      include Point
      Primitive.positions self, [:x, :y, :w, :h]

      def left
        x
      end

      def bottom
        y
      end

      def right
        x + w
      end

      def top
        y + h
      end
    end

    # An Array that holds a path at 4 looks like a sprite: it has no colour
    # there. Defined by the kinds themselves, after their positional readers,
    # which would otherwise answer first.
    module Color
      def self.red array
        array[4].is_a?(String) ? 0 : array[4]
      end
    end

    module Solid
      include Rect
      Primitive.positions self, [:x, :y, :w, :h, :r, :g, :b, :a, :blendmode_enum, :anchor_x, :anchor_y]

      def r
        Color.red self
      end

      def primitive_marker
        :solid
      end
    end

    module Border
      include Solid

      def primitive_marker
        :border
      end
    end

    module Sprite
      include Rect
      Primitive.positions self, [:x, :y, :w, :h, :path, :angle, :a, :r, :g, :b, :tile_x, :tile_y, :tile_w, :tile_h,
                                 :flip_horizontally, :flip_vertically, :angle_anchor_x, :angle_anchor_y,
                                 :source_x, :source_y, :source_w, :source_h, :blendmode_enum, :anchor_x, :anchor_y]

      def primitive_marker
        :sprite
      end
    end

    module Line
      include Point
      Primitive.positions self, [:x, :y, :x2, :y2, :r, :g, :b, :a, :blendmode_enum]

      def r
        Color.red self
      end

      def primitive_marker
        :line
      end
    end

    # Labels come in two layouts: with the size and alignment enums (length
    # 4, 5, or 8 and more) and without them (length 6 or 7).
    module Label
      include Point
      ENUMS = [:x, :y, :text, :size_enum, :alignment_enum, :r, :g, :b, :a, :font, :vertical_alignment_enum,
               :blendmode_enum, :anchor_x, :anchor_y]
      PLAIN = [:x, :y, :text, :r, :g, :b, :a]

      def label_without_enums?
        length == 6 || length == 7
      end

      ENUMS.each do |name|
        define_method(name) do
          if label_without_enums?
            index = PLAIN.index(name)
            index ? self[index] : ([:size_enum, :alignment_enum].include?(name) ? 0 : nil)
          else
            self[ENUMS.index(name)]
          end
        end
        define_method("#{name}=") do |value|
          index = label_without_enums? ? PLAIN.index(name) : ENUMS.index(name)
          raise "* ERROR: This label Array has no position for #{name}.\n" unless index
          self[index] = value
        end
      end

      def w
        raise "* ERROR: A label Array has no width; measure its text with ~$vex.calcstringbox~.\n"
      end

      def h
        raise "* ERROR: A label Array has no height; measure its text with ~$vex.calcstringbox~.\n"
      end

      def primitive_marker
        :label
      end
    end

    module Triangle
      def primitive_marker
        :solid
      end
    end

    module ConversionCapabilities
      def to_hash_primitive names
        names.each_with_object({}) { |name, h| h[name] = send(name) }
      end
    end

    module RectDeprecated
    end
  end
end
