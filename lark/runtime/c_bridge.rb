module VEX
  class Runtime
    # The methods the engine calls with raw window-system events before every
    # frame. Positions arrive in canvas points with y pointing down; the game
    # sees them in its grid's coordinates.
    module CBridge
      # Keys that open and close the console; during a replay they stop it.
      CONSOLE_TOGGLE_KEYS = [:backtick, :tilde, :superscript_two, :section_sign, :ordinal_indicator, :circumflex].freeze

      def key_down_raw raw_key, modifier, from = nil
        if from != :replay && @recording.is_replaying?
          names = VEX::KeyboardKeys.sdl_to_key raw_key, modifier
          @recording.stop_replay if names && names.any? { |name| CONSOLE_TOGGLE_KEYS.include? name }
          return nil
        end
        @recording.record_input_history :key_down_raw, raw_key, modifier
        @args.inputs.keyboard.key_down_in_game raw_key, modifier
        nil
      end

      def key_up_raw raw_key, modifier, from = nil
        return nil unless __live_input__ from, :key_up_raw, raw_key, modifier
        @args.inputs.keyboard.key_up_in_game raw_key, modifier
        nil
      end

      def textinput str, from = nil
        return nil unless __live_input__ from, :textinput, str
        @args.inputs.text << str
        nil
      end

      # Motion is recorded as mouse_move: the engine's relative values only
      # matter while the mouse is grabbed, and a replay has no grab.
      def mouse_move_relative x, y, xrel, yrel, from = nil
        return nil unless __live_input__ from, :mouse_move, x, y
        __mouse_move__ x, y, xrel, yrel
      end

      def mouse_move x, y, from = nil
        return nil unless __live_input__ from, :mouse_move, x, y
        __mouse_move__ x, y, 0, 0
      end

      def mouse_button_pressed button, from = nil
        return nil unless __live_input__ from, :mouse_button_pressed, button
        mouse = @args.inputs.mouse
        mouse.button_bits |= 1 << (button - 1)
        mouse.active = true
        mouse.click = VEX::MousePoint.new mouse.x, mouse.y
        mouse.click_at = Kernel.tick_count
        mouse.global_click_at = Kernel.global_tick_count
        nil
      end

      def mouse_button_up button, from = nil
        return nil unless __live_input__ from, :mouse_button_up, button
        mouse = @args.inputs.mouse
        mouse.button_bits &= ~(1 << (button - 1))
        mouse.active = true
        mouse.up = VEX::MousePoint.new mouse.x, mouse.y
        mouse.up_at = Kernel.tick_count
        mouse.global_up_at = Kernel.global_tick_count
        nil
      end

      def mouse_pressed x, y, from = nil
        mouse_move x, y, from
        mouse_button_pressed 1, from
      end

      def mouse_up x, y, from = nil
        mouse_move x, y, from
        mouse_button_up 1, from
      end

      def mouse_wheel x, y, inverted, from = nil
        return nil unless __live_input__ from, :mouse_wheel, x, y, inverted
        mouse = @args.inputs.mouse
        mouse.active = true
        if mouse.wheel
          mouse.wheel[:x] += x
          mouse.wheel[:y] += y
        else
          mouse.wheel = { x: x, y: y, inverted: inverted, created_at: Kernel.tick_count,
                          global_created_at: Kernel.global_tick_count }
        end
        nil
      end

      def finger_down touch_id, x, y, from = nil
        return nil unless __live_input__ from, :finger_down, touch_id, x, y
        inputs = @args.inputs
        finger = inputs.touch[touch_id] ||= VEX::FingerTouch.new
        finger.x = __game_x__ x
        finger.y = __game_y__ y
        finger.moved = true
        finger.down_at = Kernel.tick_count
        finger.moved_at = Kernel.tick_count
        finger.global_down_at = Kernel.global_tick_count
        finger.global_moved_at = Kernel.global_tick_count
        finger.first_tick_down = true
        finger.touch_order = inputs.touch_count
        inputs.touch_count += 1
        inputs.finger_one = finger if finger.touch_order == 0
        inputs.finger_two = finger if finger.touch_order == 1
        rect = { x: finger.x, y: finger.y, w: 1, h: 1 }
        split = __touch_split_x__
        inputs.finger_left = rect if finger.x < split
        inputs.finger_right = rect if finger.x > split
        nil
      end

      def finger_move touch_id, x, y, from = nil
        return nil unless __live_input__ from, :finger_move, touch_id, x, y
        finger = @args.inputs.touch[touch_id]
        return nil unless finger
        finger.x = __game_x__ x
        finger.y = __game_y__ y
        finger.moved = true
        finger.moved_at = Kernel.tick_count
        finger.global_moved_at = Kernel.global_tick_count
        nil
      end

      def finger_up touch_id, from = nil
        return nil unless __live_input__ from, :finger_up, touch_id
        inputs = @args.inputs
        finger = inputs.touch.delete touch_id
        return nil unless finger
        split = __touch_split_x__
        inputs.finger_left = nil if finger.x < split
        inputs.finger_right = nil if finger.x > split
        inputs.finger_one = nil if finger.touch_order == 0
        inputs.finger_two = nil if finger.touch_order == 1
        if inputs.touch.empty?
          inputs.touch_count = 0
          inputs.finger_one = inputs.finger_two = inputs.finger_left = inputs.finger_right = nil
        end
        nil
      end

      def window_keyboard_focus_changed value
        @args.inputs.keyboard.has_focus = value
        nil
      end

      def window_mouse_focus_changed value
        @args.inputs.mouse.has_focus = value
        nil
      end

      PLAYER_WORDS = [:one, :two, :three, :four].freeze
      CONTROLLER_EVENTS = [:down, :held, :up].freeze
      # What a recording stores a controller event under, and what its replay calls.
      CONTROLLER_RECORD_NAMES = CONTROLLER_EVENTS.map do |event|
        [event, PLAYER_WORDS.map { |word| "key_#{event}_player_#{word}".to_sym }.freeze]
      end.to_h.freeze

      CONTROLLER_EVENTS.each do |event|
        define_method("controller_key_#{event}") do |player_num, raw_key, from = nil|
          __controller_key__ event, player_num, raw_key, from
        end
        CONTROLLER_RECORD_NAMES[event].each_with_index do |name, index|
          define_method(name) do |raw_key, from = nil|
            __controller_key__ event, index + 1, raw_key, from
          end
        end
      end

      PLAYER_WORDS.each_with_index do |word, index|
        define_method("controller_#{word}_connected") do
          @args.inputs.controllers[index].connected = true
          nil
        end
        define_method("controller_#{word}_disconnected") do
          @args.inputs.controllers[index].connected = false
          nil
        end
        VEX::Controller::AXES.each do |axis|
          name = "#{axis}_player_#{index + 1}".to_sym
          define_method(name) do |value, from = nil|
            controller = @args.inputs.controllers[index]
            raw = VEX::Controller.truncate_analog value
            # The engine repeats every axis every tick; only changes are input.
            next nil if controller.analog_raw(axis) == raw
            next nil unless __live_input__ from, name, raw
            controller.set_analog axis, raw
            nil
          end
        end
      end

      def rawjoystick_connected jid, name, guid
        @controller_config.rawjoystick_connected jid, name, guid
        nil
      end

      def rawjoystick_disconnected jid
        @controller_config.rawjoystick_disconnected jid
        nil
      end

      def rawjoystick_axis jid, axis, value
        @controller_config.rawjoystick_axis jid, axis, value
        nil
      end

      def rawjoystick_hat jid, hat, value
        @controller_config.rawjoystick_hat jid, hat, value
        nil
      end

      def rawjoystick_button jid, button, pressed
        @controller_config.rawjoystick_button jid, button, pressed
        nil
      end

      # No VR device is read: the poses stay at the origin.
      def left_controller_position x, y, z, orientation_x, orientation_y, orientation_z
        @left_controller_pose = [x, y, z, orientation_x, orientation_y, orientation_z]
        nil
      end

      def right_controller_position x, y, z, orientation_x, orientation_y, orientation_z
        @right_controller_pose = [x, y, z, orientation_x, orientation_y, orientation_z]
        nil
      end

      def headset_position x, y, z, orientation_x, orientation_y, orientation_z
        headset = @args.inputs.headset
        headset[:position] = { x: x, y: y, z: z }
        headset[:orientation] = { x: orientation_x, y: orientation_y, z: orientation_z }
        nil
      end

      def device_and_render_sizes allscreen_left, allscreen_right, allscreen_top, allscreen_bottom,
                                  allscreen_width, allscreen_height, allscreen_offset_x, allscreen_offset_y,
                                  native_width, native_height, native_scale, native_scale_enum,
                                  window_width, window_height
        grid = @args.grid
        grid.allscreen_left = allscreen_left
        grid.allscreen_right = allscreen_right
        grid.allscreen_top = allscreen_top
        grid.allscreen_bottom = allscreen_bottom
        grid.allscreen_width = allscreen_width
        grid.allscreen_height = allscreen_height
        grid.allscreen_offset_x = allscreen_offset_x
        grid.allscreen_offset_y = allscreen_offset_y
        grid.native_width = native_width
        grid.native_height = native_height
        grid.native_scale = native_scale
        grid.native_scale_enum = native_scale_enum
        grid.window_width = window_width
        grid.window_height = window_height
        nil
      end

      def set_resize_occurred value
        @args.events[:resize_occurred] = value
        nil
      end

      def new_http_request address, method, uri, headers, body, reqcptr
        @pending_http_requests << VEX::Runtime::HTTPRequest.new(self, address, method, uri, headers, body, reqcptr)
        nil
      end

      def new_log_entry level, ticks, subsystem, str
        @console.add_text str, level
        nil
      end

      def audio
        @args.audio
      end

      private

      # While a replay runs only its own calls are input; otherwise the event is
      # offered to the recorder before it is applied.
      def __live_input__ from, name, *values
        return from == :replay if @recording.is_replaying?
        @recording.record_input_history name, *values
        true
      end

      def __controller_key__ event, player_num, raw_key, from
        controller = CONTROLLER_EVENTS.include?(event) && player_num.is_a?(Integer) && player_num >= 1 &&
                     @args.inputs.controllers[player_num - 1]
        unless controller
          raise "  * ERROR:\n  Layout#set_key failed for player_num: #{player_num}, raw_key: #{raw_key}, event: #{event}.\n"
        end
        VEX::Controller::RAW_CONTROLLER_KEY_LOOKUP.fetch raw_key
        return nil unless __live_input__ from, CONTROLLER_RECORD_NAMES[event][player_num - 1], raw_key
        controller.set_key event, raw_key
        nil
      end

      # The last position the engine reported, as it reported it (a
      # recording starts from it).
      def __last_raw_mouse__
        @last_raw_mouse
      end

      def __mouse_move__ x, y, xrel, yrel
        @last_raw_mouse = [x, y]
        mouse = @args.inputs.mouse
        game_x = __game_x__ x
        game_y = __game_y__ y
        mouse.active = true
        mouse.moved = true
        mouse.previous_x ||= game_x
        mouse.previous_y ||= game_y
        if mouse.grab_mode == 2
          mouse.relative_x = xrel
          mouse.relative_y = -yrel
        else
          mouse.relative_x = game_x - mouse.previous_x
          mouse.relative_y = game_y - mouse.previous_y
        end
        mouse.previous_x = game_x
        mouse.previous_y = game_y
        mouse.x = game_x
        mouse.y = game_y
        mouse.moved_at = Kernel.tick_count
        mouse.global_moved_at = Kernel.global_tick_count
        nil
      end

      # Fingers are split at the middle of the screen, whatever the grid's
      # origin and the orientation.
      def __touch_split_x__
        grid = @args.grid
        grid.w / 2 - grid.origin_x
      end

      # Whole canvas points stay whole in the game's coordinates.
      def __game_x__ x
        value = @args.grid.untransform_x x
        x.is_a?(Integer) && value == value.to_i ? value.to_i : value
      end

      def __game_y__ y
        value = @args.grid.untransform_y y
        y.is_a?(Integer) && value == value.to_i ? value.to_i : value
      end
    end
  end
end
