# The compact form for very short programs: instead of defining tick, the
# game's main file calls
#
#   TICK { |args| sld! 10, 20 }
#
# and the block runs every frame on a 160x90 scene scaled up to the screen,
# with a fixed 32-colour palette and a handful of very short methods. Those
# methods are given to the top-level object alone (it is extended with
# VEX::Tweetcart::ShortMethods), so no other object gains color, sin and the
# rest.
module VEX
  module Tweetcart
    SCENE_W = 160
    SCENE_H = 90

    PALETTE = [
      [0, 0, 0], [34, 32, 52], [69, 40, 60], [102, 57, 49], [143, 86, 59], [223, 113, 38], [217, 160, 102],
      [238, 195, 154], [251, 242, 54], [153, 229, 80], [106, 190, 48], [55, 148, 110], [75, 105, 47], [82, 75, 36],
      [50, 60, 57], [63, 63, 116], [48, 96, 130], [91, 110, 225], [99, 155, 255], [95, 205, 228], [203, 219, 252],
      [255, 255, 255], [155, 173, 183], [132, 126, 135], [105, 106, 106], [89, 86, 82], [118, 66, 138], [172, 50, 50],
      [217, 87, 99], [215, 123, 186], [143, 151, 74], [138, 111, 48]
    ]

    class << self
      # The tick TICK gives the game: the scene target for this frame, the
      # state the short methods use, the game's block, then the scene (or the
      # pixel array) drawn over the whole screen.
      def tick args, block
        scene = args.outputs[:scene]
        scene.transient!
        scene.w = SCENE_W
        scene.h = SCENE_H
        scene.background_color = [0, 0, 0, 0]
        state = args.state
        state.tweetcart_state ||= { pallet_number: 0, render_method: :scene }
        state.tweet_scene ||= { x: 0, y: 0, w: 1280, h: 720, path: :scene }
        $tweetcart_palette ||= PALETTE.map(&:dup)
        block.call args
        render args
      end

      def render args
        tweetcart_state = args.state.tweetcart_state
        case tweetcart_state[:render_method]
        when :scene
          args.outputs.sprites << args.state.tweet_scene
        when :pixels
          pixels = args.pixel_array :pixels
          pixels.width = SCENE_W
          pixels.height = SCENE_H
          r, g, b = $tweetcart_palette[tweetcart_state[:pallet_number]] || [0, 0, 0]
          color = 0xFF000000 | (b.to_i << 16) | (g.to_i << 8) | r.to_i
          pixels.pixels = Array.new(SCENE_W * SCENE_H, color)
          args.outputs.primitives << { x: 0, y: 0, w: 1280, h: 720, path: :pixels }
        else
          raise "I don't know how to process $args.state.tweetcart_state with value #{tweetcart_state}"
        end
      end

      # The solid sld! adds, from its parameter list.
      def solid params
        x, y, w, h, r, g, b, a = nil
        count = params.length
        if count == 2
          x, y = params
        elsif count == 3 && params[2].is_a?(Array)
          x, y = params
          r, g, b, a = color_of params[2]
        elsif count == 4
          x, y, w, h = params
        elsif count == 5 && params[4].is_a?(Array)
          x, y, w, h = params
          r, g, b, a = color_of params[4]
        elsif count >= 7
          x, y, w, h, r, g, b = params
        else
          raise "I don't know how to render #{params} with reasonable defaults."
        end
        { x: x, y: y, w: w || 1, h: h || 1, r: r || 255, g: g || 255, b: b || 255, a: a || 255, path: :pixel }
      end

      def color_of rgba
        r = rgba[0] || 255
        g = rgba[1] || r
        b = rgba[2] || g
        [r, g, b, rgba[3] || 255]
      end

      # Size and placement of the scene: this frame's target size, and the
      # sprite showing it scaled by a whole factor (when both sizes are
      # Integers) and centred on the screen.
      def scene! args, w, h, scale
        target = args.outputs[:scene]
        target.w = w
        target.h = h
        grid = args.grid
        scale ||= [grid.w / w, grid.h / h].min
        sprite = args.state.tweet_scene ||= { x: 0, y: 0, w: 1280, h: 720, path: :scene }
        sprite[:w] = w * scale
        sprite[:h] = h * scale
        sprite[:x] = (grid.w - w * scale) / 2
        sprite[:y] = (grid.h - h * scale) / 2
        sprite
      end
    end

    # What the block may call; only the top-level object has these.
    module ShortMethods
      def slds
        $args.outputs[:scene].sprites
      end

      def sld! *params
        slds << VEX::Tweetcart.solid(params)
      end

      def slds! *items
        if items.first.is_a? Numeric
          sld!(*items)
        else
          items.each { |item| sld!(*item) }
        end
      end

      def bg! *rgb
        r = rgb[0] || 255
        g = rgb[1] || r
        b = rgb[2] || g
        $args.outputs.background_color = [r, g, b]
      end

      def no_clr! name = :scene
        $args.outputs[name].clear_before_render = false
      end

      def no_clear! name = :scene
        no_clr! name
      end

      def pixels!
        __tweetcart_state__[:render_method] = :pixels
      end

      def color n
        __tweetcart_state__[:pallet_number] = n
      end

      def pal
        $tweetcart_palette ||= VEX::Tweetcart::PALETTE.map(&:dup)
      end

      def tc
        $args.state.tick_count
      end

      def sin_r radians
        Math.sin radians
      end

      def cos_r radians
        Math.cos radians
      end

      def sin_d degrees
        Math.sin(degrees * (Math::PI / 180.0))
      end

      def cos_d degrees
        Math.cos(degrees * (Math::PI / 180.0))
      end

      def sin degrees
        sin_d degrees
      end

      def cos degrees
        cos_d degrees
      end

      def scene! w = 1280, h = 720, scale = nil
        VEX::Tweetcart.scene! $args, w, h, scale
      end

      def __tweetcart_state__
        $args.state.tweetcart_state ||= { pallet_number: 0, render_method: :scene }
      end
    end
  end
end

# The compact form's entry point: the game's tick becomes a wrapper around the
# block, and the top-level object gains the short methods.
def self.TICK &block
  raise "* ERROR:\n~TICK~ needs a block that takes ~args~, for example:\n  TICK { |args| sld! 10, 20 }\n" unless block
  $top_level.extend VEX::Tweetcart::ShortMethods
  $top_level.define_singleton_method(:tick) { |args| VEX::Tweetcart.tick args, block }
  nil
end
