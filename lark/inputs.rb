module VEX
  # -1, 0 or 1 along each axis from up/down/left/right.
  module DirectionalAxes
    def left_right
      return -1 if left
      return 1 if right
      0
    end

    def up_down
      return 1 if up
      return -1 if down
      0
    end
  end

  # up/down/left/right combined into one direction, for any input that answers
  # those four and key_down/key_held.
  module DirectionalInputHelperMethods
    REQUIRED = [:up, :down, :left, :right, :key_held, :key_down]

    include DirectionalAxes

    def self.included base
      missing = REQUIRED.reject { |m| base.method_defined? m }
      return if missing.empty?
      listing = REQUIRED.map { |m| "** #{m}: #{base.method_defined?(m)}\n" }.join
      raise "* ERROR:\n#{base} must implement the following methods to include ~DirectionalInputHelperMethods~:\n" \
            "#{listing}Please implement the methods that returned false inthe list above.\n"
    end


    def directional_vector
      lr = left_right
      ud = up_down
      return nil if lr == 0 && ud == 0
      return { x: lr, y: ud } if lr == 0 || ud == 0
      { x: Math.cos(Math::PI / 4) * lr, y: Math.sin(Math::PI / 4) * ud }
    end

    def directional_angle
      return nil unless directional_vector
      Math.atan2(up_down, left_right) * (180.0 / Math::PI)
    end
  end

  # One set of key flags (down, held or up). A slot holds false/nil or the
  # Kernel.tick_count at which it was set, truthy even at tick 0 or -1.
  #
  # Every key name has a real reader, writer and name! method: a game's
  # top-level methods become methods of every object, so a name answered
  # through method_missing would read the game's method instead of the key.
  class KeyboardKeys
    SDLK_RIGHT = 0x4000004F
    SDLK_LEFT = 0x40000050
    SDLK_DOWN = 0x40000051
    SDLK_UP = 0x40000052
    SDLK_HOME = 0x4000004A
    SDLK_PAGEUP = 0x4000004B
    SDLK_END = 0x4000004D
    SDLK_PAGEDOWN = 0x4000004E
    SDLK_LCTRL = 0x400000E0
    SDLK_LSHIFT = 0x400000E1
    SDLK_LALT = 0x400000E2
    SDLK_LGUI = 0x400000E3
    SDLK_RCTRL = 0x400000E4
    SDLK_RSHIFT = 0x400000E5
    SDLK_RALT = 0x400000E6
    SDLK_RGUI = 0x400000E7

    SPECIAL_KEYS = [SDLK_RIGHT, SDLK_LEFT, SDLK_DOWN, SDLK_UP, SDLK_HOME, SDLK_PAGEUP, SDLK_END, SDLK_PAGEDOWN,
                    SDLK_LCTRL, SDLK_LSHIFT, SDLK_LALT, SDLK_LGUI, SDLK_RCTRL, SDLK_RSHIFT, SDLK_RALT, SDLK_RGUI]

    SHIFTED = {
      "`" => "~", "-" => "_", "'" => "\"", "1" => "!", "2" => "@", "3" => "#", "4" => "$", "5" => "%",
      "6" => "^", "7" => "&", "8" => "*", "9" => "(", "0" => ")", ";" => ":", "=" => "+", "[" => "{",
      "]" => "}", "\\" => "|", "/" => "?", "." => ">", "," => "<"
    }

    DIGIT_NAMES = [:zero, :one, :two, :three, :four, :five, :six, :seven, :eight, :nine]

    def self.char_to_method_hash
      return @char_to_method_hash if @char_to_method_hash
      h = {}
      (65..90).each { |code| h[code.chr] = [code.chr.downcase.to_sym] }
      DIGIT_NAMES.each_with_index { |name, i| h[i.to_s] = [name] }
      {
        "!" => :exclamation_point, 8 => :backspace, 27 => :escape, "\r" => :enter, "\t" => :tab,
        "(" => :open_round_brace, ")" => :close_round_brace, "{" => :open_curly_brace,
        "}" => :close_curly_brace, "[" => :open_square_brace, "]" => :close_square_brace,
        ":" => :colon, ";" => :semicolon, "=" => :equal_sign, " " => :space, "$" => :dollar_sign,
        "\"" => :double_quotation_mark, "'" => :single_quotation_mark, "`" => :backtick, "~" => :tilde,
        "." => :period, "," => :comma, "|" => :pipe, "_" => :underscore, "#" => :hash, "+" => :plus,
        "@" => :at, "/" => :forward_slash, "\\" => :back_slash, "*" => :asterisk, "<" => :less_than,
        ">" => :greater_than, "^" => :circumflex, "&" => :ampersand, "²" => :superscript_two,
        "§" => :section_sign, "?" => :question_mark, "%" => :percent_sign, "º" => :ordinal_indicator,
        127 => :delete, SDLK_HOME => :home, SDLK_END => :end, SDLK_RIGHT => :right, SDLK_LEFT => :left,
        SDLK_DOWN => :down, SDLK_UP => :up, SDLK_PAGEUP => :pageup, SDLK_PAGEDOWN => :pagedown
      }.each { |key, name| h[key] = [name] }
      h["-"] = [:hyphen, :minus]
      h[SDLK_LSHIFT] = [:shift_left, :shift]
      h[SDLK_RSHIFT] = [:shift_right, :shift]
      h[SDLK_LCTRL] = [:control_left, :control]
      h[SDLK_RCTRL] = [:control_right, :control]
      h[SDLK_LALT] = [:alt_left, :alt]
      h[SDLK_RALT] = [:alt_right, :alt]
      h[SDLK_LGUI] = [:meta_left, :meta]
      h[SDLK_RGUI] = [:meta_right, :meta]
      @char_to_method_hash = h.freeze
    end

    # Every key name: the table's names and the lower-case letters, which
    # reach their names through the fallback of char_to_method.
    def self.method_names
      @method_names ||= (char_to_method_hash.values.flatten + (97..122).map { |c| c.chr.to_sym }).uniq.freeze
    end

    def self.key_name? name
      @key_name_lookup ||= method_names.each_with_object({}) { |n, h| h[n] = true }
      @key_name_lookup.key? name
    end

    def self.char_to_method char, code = nil
      h = char_to_method_hash
      names = (char && h[char]) || (code && h[code])
      return names if names
      char ? [char.to_sym] : nil
    end

    def self.char_with_shift code, modifiers
      return nil if code < 0 || code > 255
      if modifiers == 1 || modifiers == 2 || modifiers == 3
        char = code.chr
        return SHIFTED[char] if SHIFTED[char]
        return char.upcase if code >= 97 && code <= 122
        return char
      end
      return "²" if code == 178
      return "§" if code == 167
      return "º" if code == 186
      code.chr
    end

    def self.sdl_to_key code, modifiers
      return nil unless (code >= 0 && code <= 255) || SPECIAL_KEYS.include?(code)
      names = char_to_method(char_with_shift(code, modifiers), code)
      return nil unless names
      names = names.dup
      names << :alt if modifiers & 0x300 != 0
      names << :meta if modifiers & 0xC00 != 0
      names << :control if modifiers & 0xC0 != 0
      names << :shift if modifiers & 0x3 != 0
      names.uniq
    end

    # The closest key name to a mistyped one, or nil when none is close.
    def self.suggestion_for name
      text = name.to_s
      best = nil
      best_distance = nil
      method_names.each do |candidate|
        distance = edit_distance text, candidate.to_s
        if best_distance.nil? || distance < best_distance
          best = candidate
          best_distance = distance
        end
      end
      limit = text.length <= 3 ? 1 : 2
      best_distance && best_distance <= limit ? best : nil
    end

    def self.edit_distance a, b
      previous = (0..b.length).to_a
      a.length.times do |i|
        current = [i + 1]
        b.length.times do |j|
          cost = a[i] == b[j] ? 0 : 1
          current << [current[j] + 1, previous[j + 1] + 1, previous[j] + cost].min
        end
        previous = current
      end
      previous.last
    end

    def self.unknown_key_message name
      listing = method_names.map { |n| "** :#{n}" }.join("\n")
      suggestion = suggestion_for name
      "* ERROR:\n#{listing}\n\nThere is no key on the keyboard called :#{name}" \
        "#{suggestion ? " (Did you mean :#{suggestion}?)" : ""}.\n" \
        "Full list of available keys =:points_up:=.\n"
    end

    attr_accessor :char, :raw_key

    def initialize
      @slots = {}
    end

    method_names.each do |name|
      define_method(name) { @slots[name] }
      define_method("#{name}=") { |value| @slots[name] = value }
      define_method("#{name}!") do
        value = @slots[name]
        @slots[name] = nil
        value
      end
    end

    # The slot without a method call per name, for the keyboard's own readers.
    def __slot__ name
      @slots[name]
    end

    def truthy_keys
      @slots.keys.select { |name| @slots[name] }
    end

    def set names, value = true
      stored = value ? Kernel.tick_count : false
      names.each do |name|
        unless KeyboardKeys.key_name? name
          raise "* ERROR:\nThe raw key #{@raw_key.inspect} arrived as #{name.inspect}, which has no property name " \
                "on ~VEX::KeyboardKeys~, so it cannot be stored.\n"
        end
        @slots[name] = stored
      end
    end

    def clear_key name
      @slots[name] = nil
    end

    def clear
      @slots.clear
      @char = nil
      @raw_key = nil
    end

    def serialize
      { truthy_keys: truthy_keys, char: @char, raw_key: @raw_key }
    end

    def method_missing name, *args, &block
      text = name.to_s
      return super if text.start_with?("to_") || text.start_with?("__")
      raise KeyboardKeys.unknown_key_message(text.chomp("!").chomp("=").chomp("?"))
    end

    def respond_to_missing? name, include_all = false
      false
    end

    def inspect
      "#<VEX::KeyboardKeys #{truthy_keys}>"
    end
  end

  class Keyboard
    attr_reader :key_down, :key_held, :key_up
    attr_accessor :has_focus, :active

    def initialize
      @key_down = KeyboardKeys.new
      @key_held = KeyboardKeys.new
      @key_up = KeyboardKeys.new
      @has_focus = false
      @active = false
    end

    DIRECTIONS = [:left, :right, :up, :down]

    KeyboardKeys.method_names.each do |name|
      unless DIRECTIONS.include? name
        define_method(name) { @key_down.__slot__(name) || @key_held.__slot__(name) }
      end
      define_method("ctrl_#{name}") { @key_down.__slot__(name) && control }
    end

    def left
      left_arrow || @key_down.__slot__(:a) || @key_held.__slot__(:a)
    end

    def right
      right_arrow || @key_down.__slot__(:d) || @key_held.__slot__(:d)
    end

    def up
      up_arrow || @key_down.__slot__(:w) || @key_held.__slot__(:w)
    end

    def down
      down_arrow || @key_down.__slot__(:s) || @key_held.__slot__(:s)
    end

    # A direction counts from the frame its key goes down through the frames
    # it is held; in the frame it comes up it no longer does.
    def left_arrow
      @key_down.__slot__(:left) || @key_held.__slot__(:left)
    end

    def right_arrow
      @key_down.__slot__(:right) || @key_held.__slot__(:right)
    end

    def up_arrow
      @key_down.__slot__(:up) || @key_held.__slot__(:up)
    end

    def down_arrow
      @key_down.__slot__(:down) || @key_held.__slot__(:down)
    end

    def key
      down = @key_down.truthy_keys
      held = @key_held.truthy_keys
      { down: down, held: held, down_or_held: (down + held).uniq, up: @key_up.truthy_keys }
    end

    def key_down_in_game code, modifiers
      names = KeyboardKeys.sdl_to_key code, modifiers
      return unless names
      # Set first, so that a key without a name reports its code.
      @key_down.char = KeyboardKeys.char_with_shift code, modifiers
      @key_down.raw_key = code
      # Pressed again before the frame saw its release: the release is
      # forgotten and the press counts, so that no press goes unseen.
      @late_up -= names if @late_up
      again = names.select { |name| @key_up.__slot__ name }
      again.each { |name| @key_up.clear_key name }
      # A key repeat, or a modifier still held from an earlier press, stays held.
      @key_down.set names.reject { |name| @key_held.__slot__(name) && !again.include?(name) }
      @active = true
    end

    def key_up_in_game code, modifiers
      names = KeyboardKeys.sdl_to_key code, modifiers
      return unless names
      names = names.uniq
      # A key pressed and released between two frames is down in the next
      # frame and up in the one after, so that no press goes unseen.
      late = names.select { |name| @key_down.__slot__ name }
      unless late.empty?
        @late_up = ((@late_up || []) + late).uniq
        @late_up_char = KeyboardKeys.char_with_shift code, modifiers
        @late_up_raw_key = code
        names -= late
      end
      @active = true
      return if names.empty?
      @key_up.char = KeyboardKeys.char_with_shift code, modifiers
      @key_up.raw_key = code
      @key_up.set names
    end

    # Keys released since the last frame are neither down nor held any more.
    def before_tick
      @key_up.truthy_keys.each do |name|
        @key_down.clear_key name
        @key_held.clear_key name
      end
    end

    # Keys pressed this frame are held from the next one on; releases held
    # back for a press of the same frame arrive now.
    def after_tick
      down = @key_down.truthy_keys
      down.each { |name| @key_down.clear_key name }
      @key_held.set down.reject { |name| @key_held.__slot__ name }
      @key_up.clear
      return unless @late_up && !@late_up.empty?
      @key_up.char = @late_up_char
      @key_up.raw_key = @late_up_raw_key
      @key_up.set @late_up
      @late_up = nil
    end

    def clear
      @key_down.clear
      @key_held.clear
      @key_up.clear
      @late_up = nil
      @active = false
    end

    def serialize
      { key_down: @key_down.serialize, key_held: @key_held.serialize, key_up: @key_up.serialize,
        has_focus: @has_focus }
    end

    def method_missing name, *args, &block
      text = name.to_s
      return super if text.start_with?("to_") || text.start_with?("__")
      key = text.start_with?("ctrl_") ? text[5..-1] : text
      raise KeyboardKeys.unknown_key_message(key.chomp("?"))
    end

    def respond_to_missing? name, include_all = false
      false
    end

    def inspect
      "#<VEX::Keyboard #{key}>"
    end

    include DirectionalInputHelperMethods
  end

  class MousePoint
    include VEX::Geometry

    attr_reader :x, :y, :created_at, :global_created_at

    def initialize x, y
      @x = x
      @y = y
      @created_at = Kernel.tick_count
      @global_created_at = Kernel.global_tick_count
    end

    def point
      { x: @x, y: @y, w: 0, h: 0 }
    end

    def w
      0
    end

    def h
      0
    end

    def serialize
      { x: @x, y: @y, created_at: @created_at, global_created_at: @global_created_at }
    end

    def inspect
      serialize.inspect
    end

    def to_s
      serialize.to_s
    end
  end

  class Mouse
    include VEX::Geometry

    attr_accessor :x, :y, :previous_x, :previous_y, :relative_x, :relative_y, :moved, :moved_at,
                  :global_moved_at, :click, :click_at, :global_click_at, :up, :up_at, :global_up_at,
                  :previous_click, :button_bits, :wheel, :has_focus, :active, :grab_mode

    def initialize
      @x = 0
      @y = 0
      @relative_x = 0
      @relative_y = 0
      @button_bits = 0
      @has_focus = false
      @active = false
    end

    def point
      { x: @x, y: @y, w: 0, h: 0 }
    end

    def button_left
      @button_bits & 1 != 0
    end

    def button_middle
      @button_bits & 2 != 0
    end

    def button_right
      @button_bits & 4 != 0
    end

    def button_x1
      @button_bits & 8 != 0
    end

    def button_x2
      @button_bits & 16 != 0
    end

    def held
      !!@click_at && (!@up_at || @click_at > @up_at)
    end

    def held_at
      held ? @click_at + 1 : nil
    end

    def w
      0
    end

    def h
      0
    end

    def clear
      @previous_click = @click if @click
      @active = false
      @click = nil
      @up = nil
      @moved = false
      @wheel = nil
      @relative_x = 0
      @relative_y = 0
    end

    def serialize
      { x: @x, y: @y, click: @click && @click.serialize, up: @up && @up.serialize, button_bits: @button_bits,
        has_focus: @has_focus }
    end
  end

  class FingerTouch
    attr_accessor :x, :y, :moved, :moved_at, :global_moved_at, :down_at, :global_down_at,
                  :touch_order, :first_tick_down

    def point
      { x: @x, y: @y, w: 1, h: 1 }
    end

    def serialize
      { x: @x, y: @y, touch_order: @touch_order, down_at: @down_at }
    end
  end

  class Controller
    RAW_CONTROLLER_KEY_LOOKUP = {
      1 => :up, 2 => :down, 3 => :left, 4 => :right, 13 => :start, 14 => :b, 15 => :a, 16 => :x, 17 => :y,
      18 => :l1, 19 => :r1, 20 => :l3, 21 => :r3, 22 => :l2, 23 => :r2, 24 => :directional_up,
      25 => :directional_down, 26 => :directional_left, 27 => :directional_right, 28 => :select, 29 => :home
    }.freeze

    AXES = [:left_analog_x, :left_analog_y, :right_analog_x, :right_analog_y].freeze

    # One set of button flags; a slot holds nil or Kernel.tick_count + 1.
    class Keys
      LABELS = [:up, :down, :left, :right, :a, :b, :x, :y, :l1, :r1, :l2, :r2, :l3, :r3, :start, :select,
                :home, :directional_up, :directional_down, :directional_left, :directional_right].freeze

      LABELS.each { |label| attr_accessor label }

      # The instance variable of each label, interned once: clear runs for
      # every controller every frame.
      IVARS = LABELS.each_with_object({}) { |label, h| h[label] = :"@#{label}" }.freeze

      def back
        @select
      end

      def guide
        @home
      end

      def activate label
        instance_variable_set IVARS[label] || "@#{label}", Kernel.tick_count + 1
      end

      def deactivate label
        instance_variable_set IVARS[label] || "@#{label}", nil
      end

      def truthy_keys
        LABELS.select { |label| instance_variable_get IVARS[label] }
      end

      def clear
        IVARS.each_value { |ivar| instance_variable_set ivar, nil }
      end

      def inspect
        "#<VEX::Controller::Keys #{truthy_keys}>"
      end
    end

    attr_reader :key_down, :key_held, :key_up
    attr_accessor :left_analog_x_raw, :left_analog_y_raw, :right_analog_x_raw, :right_analog_y_raw,
                  :left_analog_x_perc, :left_analog_y_perc, :right_analog_x_perc, :right_analog_y_perc,
                  :connected, :active

    def initialize
      @key_down = Keys.new
      @key_held = Keys.new
      @key_up = Keys.new
      @left_analog_x_raw = @left_analog_y_raw = @right_analog_x_raw = @right_analog_y_raw = 0
      @left_analog_x_perc = @left_analog_y_perc = @right_analog_x_perc = @right_analog_y_perc = 0.0
      @connected = false
      @active = false
    end

    # Whole thousands toward zero: integer division floors, and a stick
    # resting at -1 must read 0 like one resting at 1.
    def self.truncate_analog value
      value = value.to_i
      value < 0 ? -(-value / 1000 * 1000) : value / 1000 * 1000
    end

    def self.analog_to_perc value
      (value / 8000.0).to_i / 4.0
    end

    def set_key event, raw_key
      label = RAW_CONTROLLER_KEY_LOOKUP.fetch raw_key
      @active = true
      case event
      when :down
        @key_down.activate label
        @key_held.deactivate label
        @key_up.deactivate label
      when :held
        # A press the game has not had a frame to see yet stays down: the
        # frame clears key_down once it has run. (Ticks that come too soon
        # after the last frame deliver their events without running one.)
        @key_held.activate label unless @key_held.send(label)
        @key_up.deactivate label
      when :up
        @key_down.deactivate label
        @key_held.deactivate label
        @key_up.activate label
      end
    end

    # The raw value the axis would take; equal to the current one means no change.
    def analog_raw axis
      instance_variable_get "@#{axis}_raw"
    end

    def set_analog axis, value
      raw = Controller.truncate_analog value
      return if analog_raw(axis) == raw
      @active = true if raw != 0
      instance_variable_set "@#{axis}_raw", raw
      instance_variable_set "@#{axis}_perc", Controller.analog_to_perc(raw)
    end

    def left
      @key_down.left || @key_held.left
    end

    def right
      @key_down.right || @key_held.right
    end

    def up
      @key_down.up || @key_held.up
    end

    def down
      @key_down.down || @key_held.down
    end

    def clear
      @key_down.clear
      @key_held.clear
      @key_up.clear
      @active = false
    end

    def serialize
      { key_down: @key_down.truthy_keys, key_held: @key_held.truthy_keys, key_up: @key_up.truthy_keys,
        connected: @connected }
    end

    include DirectionalInputHelperMethods
  end

  # This frame's input, as the game reads it from args.inputs.
  class Inputs
    include DirectionalAxes
    attr_reader :keyboard, :mouse, :controllers, :touch, :text, :history, :headset
    attr_accessor :finger_one, :finger_two, :finger_left, :finger_right, :http_requests, :touch_count

    def initialize
      @keyboard = Keyboard.new
      @mouse = Mouse.new
      @controllers = [Controller.new, Controller.new, Controller.new, Controller.new]
      @touch = {}
      @touch_count = 0
      @text = []
      @http_requests = []
      @history = []
      @headset = { position: { x: 0, y: 0, z: 0 }, orientation: { x: 0, y: 0, z: 0 } }
    end

    def controller_one
      @controllers[0]
    end

    def controller_two
      @controllers[1]
    end

    def controller_three
      @controllers[2]
    end

    def controller_four
      @controllers[3]
    end

    def up
      @keyboard.up || controller_one.up
    end

    def down
      @keyboard.down || controller_one.down
    end

    def left
      @keyboard.left || controller_one.left
    end

    def right
      @keyboard.right || controller_one.right
    end


    def directional_vector
      @keyboard.directional_vector || controller_one.directional_vector
    end

    def directional_angle
      @keyboard.directional_angle || controller_one.directional_angle
    end

    def click
      @mouse.click && @mouse.click.point
    end

    # End of frame: per-frame flags go, positions and held buttons stay.
    def clear_frame
      @controllers.each do |controller|
        controller.key_down.clear
        controller.key_up.clear
        controller.active = false
      end
      @mouse.clear
      @text.clear
      @http_requests = []
      @keyboard.active = false
    end

    def clear
      @mouse.clear
      @mouse.button_bits = 0
      @keyboard.clear
      @controllers.each(&:clear)
      @touch.clear
      @touch_count = 0
      @http_requests = []
      @finger_one = @finger_two = @finger_left = @finger_right = nil
    end

    def serialize
      { keyboard: @keyboard.serialize, mouse: @mouse.serialize,
        controllers: @controllers.map(&:serialize), touch: @touch.keys, text: @text }
    end
  end
end
