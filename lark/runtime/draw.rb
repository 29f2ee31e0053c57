module VEX
  class Runtime
    # The runtime's per-primitive draw methods and the frame's other
    # engine-facing outputs. Every primitive is read by the engine's one
    # native path, whatever its shape (Hash, entity, marked Array, object):
    # the draw methods only route to it (FFI::Draw#draw_primitive_as) and
    # report what it could not convert. A primitive that cannot be drawn
    # pauses the game and is reported; it never reaches the engine as an
    # exception.
    module Draw
      def draw_solid solid
        __draw_as__ :solid, solid
      end

      def draw_border border
        __draw_as__ :border, border
      end

      def draw_sprite sprite
        __draw_as__ :sprite, sprite
      end

      def draw_label label
        __draw_as__ :label, label
      end

      def draw_line line
        __draw_as__ :line, line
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
        kind = primitive.respond_to?(:primitive_marker) ? primitive.primitive_marker : nil
        case kind
        when :solid, :sprite, :label, :line, :border then __draw_as__ kind, primitive
        else raise VEX::Outputs.unknown_primitive_error(primitive)
        end
      rescue Exception => e
        __draw_failed__ e
      end

      # The engine's report of a primitive it could not convert (a reader that
      # is missing or raised): the conversion error of its kind, then the game
      # pauses with the exception exported. Without a kind (its
      # primitive_marker raised) the exception is reported as it is.
      def __primitive_failed__ primitive, kind, exception
        __draw_failed__(kind ? __conversion_error__(primitive, kind, exception) : exception)
      end

      # The engine found a value that is not a number where a number belongs
      # (once per collection and attribute): the primitive draws with that
      # attribute's default. The collection is watched for the push that
      # brings it, to say where that happens.
      def __primitive_mistake__ collection, primitive, attribute, value
        name = VEX::Outputs.collection_name collection
        message = "* WARNING: #{name}: #{attribute} is #{value.inspect} (#{VEX::Outputs.a_class value}), not a number; " \
                  "the primitive is drawn as if it had no #{attribute}.\n" \
                  "** Primitive: #{primitive.inspect}"
        if collection.respond_to?(:__watch_push__)
          watch = collection.__watch_push__ attribute.to_sym, message
          (@__watched_collections__ ||= []) << [collection, watch, Kernel.global_tick_count]
        else
          log_warn message, "Game"
        end
        nil
      rescue Exception => e
        log_error "#{e.inspect}", "Engine"
        nil
      end

      # A watch no push answered within a few frames is reported without a place.
      def __flush_primitive_mistakes__
        return unless @__watched_collections__ && !@__watched_collections__.empty?
        now = Kernel.global_tick_count
        @__watched_collections__ = @__watched_collections__.reject do |collection, watch, since|
          next true unless watch[:open]
          next false if (now - since).abs < 3
          collection.__report_mistake__ watch
          true
        end
        nil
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

      def __draw_as__ kind, primitive
        return nil unless primitive
        @ffi_draw.draw_primitive_as kind, primitive
        nil
      rescue Exception => e
        __primitive_failed__ primitive, kind, e
      end

      def __conversion_error__ primitive, kind, e
        text = "* ERROR:\nFailed to convert #{primitive} for rendering (#{kind}).\n\n" \
               "A primitive must respond to :primitive_marker, and then subsequently\n" \
               "respond to ALL the methods required for that specific marker:\n\n" \
               "#{VEX::Help.primitive_contract kind}\n#{e}\n"
        begin
          e.class.new text
        rescue Exception
          RuntimeError.new text
        end
      end

      def __convert__ primitive, kind
        primitive = primitive.as_hash if primitive.is_a? VEX::OpenEntity
        yield primitive
        nil
      rescue Exception => e
        raise __conversion_error__(primitive, kind, e)
      end

      def __draw_override__ primitive
        return false unless primitive.respond_to? :draw_override
        primitive.draw_override @ffi_draw
        true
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
