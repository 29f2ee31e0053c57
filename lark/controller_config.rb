module VEX
  class Controller
    # The on-screen mapping of joysticks the platform's controller layer does
    # not know. The engine reports such a device as a raw joystick; the screen
    # then takes over the whole window, asks for one control of a standard
    # game controller after another, builds a mapping line from the answers,
    # hands it to the engine (which keeps it in "user_controller_mappings.txt"
    # and reopens the device as a controller) and gives the window back. The
    # game's tick is held while a joystick is being configured.
    class Config
      # [x, y, name shown, mapping name]; x and y place the highlight on the
      # controller picture, which covers the whole logical screen.
      PARTS = [
        [919, 282, "A button", "a"],
        [960, 323, "B button", "b"],
        [878, 323, "X button", "x"],
        [919, 365, "Y button", "y"],
        [433, 246, "left stick left", "-leftx"],
        [497, 246, "left stick right", "+leftx"],
        [466, 283, "left stick up", "-lefty"],
        [466, 218, "left stick down", "+lefty"],
        [466, 246, "left stick button", "leftstick"],
        [741, 246, "right stick left", "-rightx"],
        [802, 246, "right stick right", "+rightx"],
        [773, 283, "right stick up", "-righty"],
        [773, 218, "right stick down", "+righty"],
        [772, 246, "right stick button", "rightstick"],
        [263, 465, "left shoulder button", "leftshoulder"],
        [263, 503, "left trigger", "lefttrigger"],
        [977, 465, "right shoulder button", "rightshoulder"],
        [977, 503, "right trigger", "righttrigger"],
        [318, 365, "D-pad up", "dpup"],
        [360, 322, "D-pad right", "dpright"],
        [318, 280, "D-pad down", "dpdown"],
        [275, 322, "D-pad left", "dpleft"],
        [570, 402, "select/back button", "back"],
        [619, 448, "guide/home button", "guide"],
        [669, 402, "start button", "start"]
      ].map(&:freeze).freeze

      # The negative halves that merge with the part after them into one axis.
      HALF_AXES = ["-leftx", "-lefty", "-rightx", "-righty"].freeze

      IMAGE = "marrowlark-controller.png"
      AXIS_FAR = 16000
      AXIS_NEAR = 10000

      attr_accessor :disabled
      attr_reader :raw_joysticks, :target, :current_part, :bindings, :used_bindings, :fading

      def initialize runtime
        @runtime = runtime
        @disabled = false
        @raw_joysticks = {}
        @target = nil
        @animation_duration = 90
        @toggled_at = 0
        @fading = 0
        start_mapping
        @faded_out = false
      end

      # True while a joystick is being configured: the game's tick waits.
      def should_tick?
        !@target.nil?
      end

      def playing_around?
        @playing_around
      end

      def rawjoystick_connected jid, name, guid
        return if jid < 0
        @raw_joysticks[jid] = { name: name.to_s, guid: guid.to_s }
      end

      # The joystick being configured is no longer in the waiting list, but its
      # removal still ends the screen: nothing would ever answer it again.
      def rawjoystick_disconnected jid
        return if jid < 0
        is_target = @target && @target[0] == jid
        return unless @raw_joysticks.key?(jid) || is_target
        @raw_joysticks.delete jid
        ffi_misc.close_raw_joystick jid
        return unless is_target
        @target[0] = nil
        start_fade(-1)
      end

      def rawjoystick_button jid, button, pressed
        return unless listening_to? jid
        @joystick_state[:buttons][button] = pressed
        set_binding "b#{button}" if pressed && learning?
      end

      def rawjoystick_hat jid, hat, value
        return unless listening_to? jid
        @joystick_state[:hats][hat] = value
        set_binding "h#{hat}.#{value}" if value != 0 && learning?
      end

      def rawjoystick_axis jid, axis, value
        return unless listening_to? jid
        state = (@joystick_state[:axes][axis] ||= { moving: false, startingval: 0, currentval: 0, farthestval: 0 })
        unless state[:moving]
          state[:moving] = true
          state[:startingval] = value
          state[:farthestval] = value
        end
        state[:currentval] = value
        current_distance = (value - state[:startingval]).abs
        farthest_distance = (state[:farthestval] - state[:startingval]).abs
        if current_distance > farthest_distance
          state[:farthestval] = value
          farthest_distance = current_distance
        end
        # Pushed far, then back near its rest: that was the control asked for.
        if farthest_distance >= AXIS_FAR && current_distance <= AXIS_NEAR && learning?
          set_binding "#{state[:farthestval] < 0 ? '-' : '+'}a#{axis}"
        end
      end

      # The mapping line for the target from the bindings so far.
      def build_binding_string
        _, joystick = @target
        entries = []
        index = 0
        while index < PARTS.length
          name = PARTS[index][3]
          binding = @bindings[index]
          following = @bindings[index + 1]
          if binding && HALF_AXES.include?(name) && following
            axis = binding[2..-1]
            if binding == "-a#{axis}" && following == "+a#{axis}"
              entries << "#{name[1..-1]}:a#{axis}"
              index += 2
              next
            elsif binding == "+a#{axis}" && following == "-a#{axis}"
              entries << "#{name[1..-1]}:a#{axis}~"
              index += 2
              next
            end
          end
          entries << "#{name}:#{binding}" if binding
          index += 1
        end
        "#{joystick[:guid]},#{joystick[:name].gsub(',', ' ')},platform:#{@runtime.platform},#{entries.join(',')}"
      end

      def tick args
        return false if @disabled
        escape_taken = false
        if @playing_around
          result = tick_playing_around args
          return result unless result.nil?
          # The escape that started the configuration over is spent.
          escape_taken = true
        end
        choose_target if @target.nil?
        return false unless @target

        keys = args.inputs.keyboard.key_down
        start_fade(-1) if @fading == 0 && !escape_taken && keys.escape
        if @fading == 0
          if keys.backspace
            previous_part
          elsif keys.space
            next_part
          end
        end

        opacity = calc_fading
        if @faded_out
          close_target
          return false
        end
        draw_basics args, @fading == -1 ? "" : "We don't recognize this controller, so tell us about it!", opacity
        return true if opacity < 255

        width = @runtime.logical_width
        primitives = args.outputs.primitives
        primitives << label(width / 2, 575, "Please press the #{PARTS[@current_part][2]}.", 0, 255)
        draw_part_highlight args, @current_part, @part_alpha
        primitives << label(width / 2, 90,
                            "[ESCAPE]: Ignore controller, [BACKSPACE]: Go back one button, [SPACE]: Skip this button",
                            0, 255)
        @part_alpha += @part_alpha_increment
        if @part_alpha_increment > 0 && @part_alpha >= 255
          @part_alpha = 255
          @part_alpha_increment = -10
        elsif @part_alpha_increment < 0 && @part_alpha <= 0
          @part_alpha = 0
          @part_alpha_increment = 10
        end
        true
      end

      private

      def ffi_misc
        @runtime.ffi_misc
      end

      def now
        Kernel.global_tick_count
      end

      def listening_to? jid
        @target && @target[0] == jid && @fading == 0
      end

      # While the user tries the finished mapping out, inputs only light up
      # their parts: learning one then would rebind the last part.
      def learning?
        !@playing_around
      end

      # A mapping begins at the first part with nothing learnt.
      def start_mapping
        @current_part = 0
        @part_alpha = 0
        @part_alpha_increment = 10
        @joystick_state = { axes: {}, hats: {}, buttons: {} }
        @bindings = []
        @used_bindings = {}
        @playing_around = false
      end

      def start_fade direction
        @toggled_at = now
        @fading = direction
      end

      def choose_target
        until @raw_joysticks.empty?
          jid = @raw_joysticks.keys.first
          joystick = @raw_joysticks.delete jid
          next unless jid && jid >= 0 && joystick[:guid] && !joystick[:guid].empty?
          @target = [jid, joystick]
          start_fade 1
          start_mapping
          return
        end
      end

      def close_target
        jid = @target[0]
        ffi_misc.close_raw_joystick jid if jid && jid >= 0
        @target = nil
        @fading = 0
      end

      # An opacity from 0 to 255 for the fade under way.
      # Sets @faded_out once a fade-out is over.
      def calc_fading
        @faded_out = false
        return 255 if @fading == 0
        if @fading == 1
          p = VEX::Easing.ease @toggled_at, now, @animation_duration, :flip, :quint, :flip
          @fading = 0 if p >= 1
        else
          p = VEX::Easing.ease @toggled_at, now, @animation_duration, :flip, :quint
          @faded_out = p <= 0
        end
        (p * 255).to_i
      end

      def set_binding binding
        return if @used_bindings.key?(binding)
        @bindings[@current_part] = binding
        @used_bindings[binding] = @current_part
        next_part
      end

      def next_part
        if @current_part < PARTS.length - 1
          move_to_part @current_part + 1
        else
          @playing_around = true
        end
      end

      def previous_part
        return unless @current_part > 0
        part = @current_part - 1
        binding = @bindings[part]
        @used_bindings.delete binding if binding
        @bindings[part] = nil
        move_to_part part
      end

      def move_to_part part
        @current_part = part
        @joystick_state[:axes].each_value { |state| state[:farthestval] = state[:startingval] }
      end

      # true while it draws; false once saved; nil when escape started the
      # configuration over, so that the same press does nothing more.
      def tick_playing_around args
        keys = args.inputs.keyboard.key_down
        if keys.escape
          @playing_around = false
          @bindings = []
          @used_bindings = {}
          move_to_part 0
          return nil
        end
        if keys.space
          save
          return false
        end
        draw_basics args, "Now play around with the controller, and make sure it feels right!", 255
        args.outputs.primitives << label(@runtime.logical_width / 2, 90,
                                         "[ESCAPE]: Reconfigure, [SPACE]: Save this configuration", 0, 255)
        live_bindings.each do |binding|
          part = @used_bindings[binding]
          draw_part_highlight args, part, 255 if part
        end
        true
      end

      def live_bindings
        live = []
        @joystick_state[:axes].each do |axis, state|
          value = state[:currentval]
          live << "#{value < 0 ? '-' : '+'}a#{axis}" if value.abs >= AXIS_FAR
        end
        @joystick_state[:hats].each { |hat, value| live << "h#{hat}.#{value}" if value != 0 }
        @joystick_state[:buttons].each { |button, pressed| live << "b#{button}" if pressed }
        live
      end

      def save
        jid, joystick = @target
        ffi_misc.add_controller_config build_binding_string
        ffi_misc.convert_rawjoystick_to_controller jid
        @target[0] = -1
        guid = joystick[:guid]
        @raw_joysticks.each do |other, waiting|
          next unless waiting[:guid] == guid
          ffi_misc.convert_rawjoystick_to_controller other
          waiting[:guid] = nil
        end
        @playing_around = false
        start_fade(-1)
      end

      def label x, y, text, size, alpha
        { x: x, y: y, text: text, size_enum: size, alignment_enum: 1, r: 0, g: 0, b: 0, a: alpha,
          primitive_marker: :label }
      end

      def draw_basics args, message, opacity
        width = @runtime.logical_width
        height = @runtime.logical_height
        primitives = args.outputs.primitives
        primitives << { x: 0, y: 0, w: width, h: height, r: 255, g: 255, b: 255, a: opacity,
                        primitive_marker: :solid }
        primitives << { x: 0, y: 0, w: width, h: height, path: IMAGE, angle: 0, a: opacity,
                        r: 255, g: 255, b: 255, primitive_marker: :sprite }
        primitives << label(width / 2, 700, @target[1][:name], 2, opacity)
        primitives << label(width / 2, 650, message, 0, 255) unless message.empty?
      end

      def draw_part_highlight args, part, alpha
        x, y = PARTS[part]
        primitives = args.outputs.primitives
        [[0, 41], [1, 43], [2, 45]].each do |inset, size|
          primitives << { x: x - inset, y: y - inset, w: size, h: size, r: 255, g: 0, b: 0, a: alpha,
                           primitive_marker: :border }
        end
      end
    end
  end
end
