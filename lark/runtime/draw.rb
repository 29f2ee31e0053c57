module VEX
  class Runtime
    # The per-primitive draw entry points the engine calls for the shapes it
    # does not pack natively, and the frame's other engine-facing outputs.
    # Attributes are read through reader methods, so Hashes, marked Arrays and
    # objects all draw the same way. A primitive that cannot be drawn pauses
    # the game and is reported; it never reaches the engine as an exception.
    module Draw
      def draw_solid solid
        return nil unless solid
        __draw_solid__ solid
      rescue Exception => e
        __draw_failed__ e
      end

      def draw_border border
        return nil unless border
        __draw_border__ border
      rescue Exception => e
        __draw_failed__ e
      end

      def draw_sprite sprite
        return nil unless sprite
        __draw_sprite__ sprite
      rescue Exception => e
        __draw_failed__ e
      end

      def draw_label label
        return nil unless label
        __draw_label__ label
      rescue Exception => e
        __draw_failed__ e
      end

      def draw_line line
        return nil unless line
        __draw_line__ line
      rescue Exception => e
        __draw_failed__ e
      end

      def draw_screenshot screenshot
        return nil unless screenshot
        __draw_screenshot__ screenshot
      rescue Exception => e
        __draw_failed__ e
      end

      # An object with its own draw_override draws itself whatever its marker:
      # the collections accept it as a primitive on that ground alone.
      def draw_primitive primitive
        return nil unless primitive
        return nil if __draw_override__ primitive
        case primitive.respond_to?(:primitive_marker) ? primitive.primitive_marker : nil
        when :solid then __draw_solid__ primitive
        when :sprite then __draw_sprite__ primitive
        when :label then __draw_label__ primitive
        when :line then __draw_line__ primitive
        when :border then __draw_border__ primitive
        else raise VEX::Outputs.unknown_primitive_error(primitive)
        end
      rescue Exception => e
        __draw_failed__ e
      end

      def draw_screenshots
        @args.outputs.screenshots.each { |s| draw_screenshot s }
        nil
      end

      def pixel_arrays
        @args.pixel_arrays.each do |name, pixel_array|
          width = pixel_array.width.to_i
          height = pixel_array.height.to_i
          pixels = pixel_array.pixels
          next unless pixels && pixels.length == width * height
          @ffi_draw.upload_pixel_array name.to_s, width, height, pixels
        end
        nil
      rescue Exception => e
        __draw_failed__ e
      end

      def passes
        @args.passes
      rescue Exception => e
        __draw_failed__ e
      end

      # Lines of the game's loaded sources that contain text, printed to the
      # console as "file:line: source"; the number of lines found.
      def search_source text
        found = 0
        files = ["app/main.rb"] + @reload_list_history.keys
        files.uniq.each do |file|
          next unless file.end_with? ".rb"
          source = @ffi_file.read file
          next unless source
          source.split("\n").each_with_index do |line, index|
            next unless line.include? text
            found += 1
            puts "#{file}:#{index + 1}: #{line.strip}"
          end
        end
        puts "No source line contains #{text.inspect}." if found == 0
        found
      end

      def take_screenshot
        !@args.outputs.screenshots.empty?
      end

      def target pass
        pass ? pass.target : nil
      end

      def render_transient pass
        (pass && pass.transient) || false
      end

      def render_width pass
        (pass && pass.width) || 0
      end

      def render_height pass
        (pass && pass.height) || 0
      end

      private

      def __optional__ primitive, name, default = nil
        return default unless primitive.respond_to? name
        value = primitive.send name
        value.nil? ? default : value
      end

      def __convert__ primitive, kind
        primitive = primitive.as_hash if primitive.is_a? VEX::OpenEntity
        yield primitive
        nil
      rescue Exception => e
        raise e.class, "* ERROR:\nFailed to convert #{primitive} for rendering (#{kind}).\n\n" \
                       "A primitive must respond to :primitive_marker, and then subsequently\n" \
                       "respond to ALL the methods required for that specific marker:\n\n" \
                       "#{VEX::Help.primitive_contract kind}\n#{e}\n"
      end

      def __draw_override__ primitive
        return false unless primitive.respond_to? :draw_override
        primitive.draw_override @ffi_draw
        true
      end

      def __triangle__ p, sprite
        @ffi_draw.draw_triangle p.x, p.y, p.x2, p.y2, p.x3, p.y3,
                                __optional__(p, :r, sprite ? 255 : nil), __optional__(p, :g, sprite ? 255 : nil),
                                __optional__(p, :b, sprite ? 255 : nil), __optional__(p, :a, sprite ? 255 : nil),
                                sprite ? __optional__(p, :path, "pixel") : nil,
                                sprite ? __optional__(p, :source_x) : nil, sprite ? __optional__(p, :source_y) : nil,
                                sprite ? __optional__(p, :source_x2) : nil, sprite ? __optional__(p, :source_y2) : nil,
                                sprite ? __optional__(p, :source_x3) : nil, sprite ? __optional__(p, :source_y3) : nil,
                                __optional__(p, :blendmode_enum, 1)
      end

      # The attribute when the primitive has a reader for it, else the default.
      def __if_responds__ primitive, name, default = nil
        primitive.respond_to?(name) ? primitive.send(name) : default
      end

      def __rect_args__ p
        [p.x, p.y, p.w, p.h, __optional__(p, :r), __optional__(p, :g), __optional__(p, :b), __optional__(p, :a),
         __optional__(p, :blendmode_enum, 1), __if_responds__(p, :anchor_x, 0), __if_responds__(p, :anchor_y, 0)]
      end

      def __draw_solid__ solid
        return if __draw_override__ solid
        __convert__ solid, :solid do |p|
          if p.w.nil? && p.h.nil?
            __triangle__ p, false
          else
            @ffi_draw.draw_solid_3(*__rect_args__(p))
          end
        end
      end

      def __draw_border__ border
        return if __draw_override__ border
        __convert__ border, :border do |p|
          @ffi_draw.draw_border_3(*__rect_args__(p))
        end
      end

      def __draw_sprite__ sprite
        return if __draw_override__ sprite
        __convert__ sprite, :sprite do |p|
          if p.w.nil? && p.h.nil?
            __triangle__ p, true
          elsif p.is_a? Hash
            @ffi_draw.draw_sprite_hash p
          else
            @ffi_draw.draw_sprite_5 p.x, p.y, p.w, p.h, __optional__(p, :path, "pixel").to_s,
                                    __optional__(p, :angle), __optional__(p, :a), __optional__(p, :r),
                                    __optional__(p, :g), __optional__(p, :b),
                                    __optional__(p, :tile_x), __optional__(p, :tile_y),
                                    __optional__(p, :tile_w), __optional__(p, :tile_h),
                                    !!__optional__(p, :flip_horizontally), !!__optional__(p, :flip_vertically),
                                    __optional__(p, :angle_anchor_x), __optional__(p, :angle_anchor_y),
                                    __optional__(p, :source_x), __optional__(p, :source_y),
                                    __optional__(p, :source_w), __optional__(p, :source_h),
                                    __optional__(p, :blendmode_enum, 1),
                                    __if_responds__(p, :anchor_x), __if_responds__(p, :anchor_y)
          end
        end
      end

      def __draw_label__ label
        return if __draw_override__ label
        __convert__ label, :label do |p|
          @ffi_draw.draw_label_5 p.x, p.y, __optional__(p, :text, "").to_s,
                                 __optional__(p, :size_enum), __optional__(p, :alignment_enum),
                                 __optional__(p, :r), __optional__(p, :g), __optional__(p, :b), __optional__(p, :a),
                                 __optional__(p, :font), __optional__(p, :vertical_alignment_enum, 2),
                                 __optional__(p, :blendmode_enum, 1), __if_responds__(p, :size_px),
                                 __if_responds__(p, :anchor_x), __if_responds__(p, :anchor_y)
        end
      end

      def __draw_line__ line
        return if __draw_override__ line
        __convert__ line, :line do |p|
          x = p.x
          y = p.y
          x2 = __optional__ p, :x2
          y2 = __optional__ p, :y2
          unless x2
            w = __optional__ p, :w, 1
            h = __optional__ p, :h, 1
            w = 1 if w == 0
            h = 1 if h == 0
            x2 = x + w - 1
            y2 = y + h - 1
          end
          @ffi_draw.draw_line_2 x, y, x2, y2, __optional__(p, :r), __optional__(p, :g), __optional__(p, :b),
                                __optional__(p, :a), __optional__(p, :blendmode_enum, 1)
        end
      end

      def __draw_screenshot__ screenshot
        __convert__ screenshot, :screenshot do |p|
          @ffi_draw.draw_screenshot __optional__(p, :path, "").to_s, p.x, p.y, p.w, p.h,
                                    __optional__(p, :angle), __optional__(p, :a), __optional__(p, :r),
                                    __optional__(p, :g), __optional__(p, :b),
                                    __optional__(p, :tile_x), __optional__(p, :tile_y),
                                    __optional__(p, :tile_w), __optional__(p, :tile_h),
                                    !!__optional__(p, :flip_horizontally), !!__optional__(p, :flip_vertically),
                                    __optional__(p, :angle_anchor_x), __optional__(p, :angle_anchor_y),
                                    __optional__(p, :source_x), __optional__(p, :source_y),
                                    __optional__(p, :source_w), __optional__(p, :source_h)
        end
      end
    end

    # The same entry points for a VR build, whose primitives carry a depth the
    # flat renderer ignores.
    module DrawVR
      def draw_solid_vr solid
        draw_solid solid
      end

      def draw_sprite_vr sprite
        draw_sprite sprite
      end

      def draw_label_vr label
        draw_label label
      end
    end
  end
end
