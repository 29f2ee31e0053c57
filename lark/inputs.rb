module VEX
  # up/down/left/right combined into one direction, for any input that answers
  # those four and key_down/key_held.
  module DirectionalInputHelperMethods
    REQUIRED = [:up, :down, :left, :right, :key_held, :key_down]

    def self.included base
      missing = REQUIRED.reject { |m| base.method_defined? m }
      return if missing.empty?
      listing = REQUIRED.map { |m| "** #{m}: #{base.method_defined?(m)}\n" }.join
      raise "* ERROR:\n#{base} must implement the following methods to include ~DirectionalInputHelperMethods~:\n" \
            "#{listing}Please implement the methods that returned false inthe list above.\n"
    end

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

    def directional_vector
      lr = left_right
      ud = up_down
      return nil if lr == 0 && ud == 0
      return { x: lr, y: ud } if lr == 0 || ud == 0
      component = Math.cos(Math::PI / 4)
      { x: component * lr, y: component * ud }
    end

    def directional_angle
      return nil unless directional_vector
      Math.atan2(up_down, left_right) * (180.0 / Math::PI)
    end
  end

  # One set of key flags (down, held or up). A slot holds false/nil or the
  # Kernel.tick_count at which it was set.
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
      @char_to_method_hash = h
    end

    def self.method_names
      @method_names ||= (char_to_method_hash.values.flatten + (97..122).map { |c| c.chr.to_sym }).uniq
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
      char = char_with_shift code, modifiers
      names = char_to_method(char, code)
      return nil unless names
      names = names.dup
      names << :alt if modifiers & 0x300 != 0
      names << :meta if modifiers & 0xC00 != 0
      names << :control if modifiers & 0xC0 != 0
      names << :shift if modifiers & 0x3 != 0
      names.uniq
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

    def truthy_keys
      @slots.keys.select { |name| @slots[name] }
    end

    def set names, value = true
      stored = value ? Kernel.tick_count : false
      names.each do |name|
        check_name! name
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
      check_name! name.to_s.sub("!", "").sub("=", "").to_sym
      super
    end

    private

    def check_name! name
      return if KeyboardKeys.method_names.include? name
      names = KeyboardKeys.method_names
      suggestion = names.find { |n| n.to_s.start_with?(name.to_s[0, 3]) }
      raise "* ERROR:\n#{names.map { |n| "** :#{n}" }.join("\n")}\n\n" \
            "There is no key on the keyboard called :#{name}" +
            (suggestion ? ". Did you mean :#{suggestion}?" : "") +
            ".\nFull list of available keys =:points_up:=.\n"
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

    KeyboardKeys.method_names.each do |name|
      next if [:left, :right, :up, :down].include? name
      define_method(name) { @key_down.send(name) || @key_held.send(name) }
      define_method("ctrl_#{name}") { @key_down.send(name) && control }
    end

    def left
      left_arrow || @key_down.a || @key_held.a
    end

    def right
      right_arrow || @key_down.d || @key_held.d
    end

    def up
      up_arrow || @key_down.w || @key_held.w
    end

    def down
      down_arrow || @key_down.s || @key_held.s
    end

    def left_arrow
      @key_up.left || @key_held.left
    end

    def right_arrow
      @key_up.right || @key_held.right
    end

    def up_arrow
      @key_up.up || @key_held.up
    end

    def down_arrow
      @key_up.down || @key_held.down
    end

    def key
      down = @key_down.truthy_keys
      held = @key_held.truthy_keys
      { down: down, held: held, down_or_held: (down + held).uniq, up: @key_up.truthy_keys }
    end

    def key_down_in_game code, modifiers
      names = KeyboardKeys.sdl_to_key code, modifiers
      return unless names
      names = names.reject { |name| @key_held.send name }
      @key_down.set names
      @active = true
      @key_down.char = KeyboardKeys.char_with_shift code, modifiers
      @key_down.raw_key = code
    end

    def key_up_in_game code, modifiers
      names = KeyboardKeys.sdl_to_key code, modifiers
      return unless names
      @key_up.set names.uniq
      @active = true
      @key_up.char = KeyboardKeys.char_with_shift code, modifiers
      @key_up.raw_key = code
    end

    # Keys released this frame are neither down nor held any more.
    def before_tick
      @key_up.truthy_keys.each do |name|
        @key_down.clear_key name
        @key_held.clear_key name
      end
    end

    # Keys pressed this frame are held from the next one on.
    def after_tick
      down = @key_down.truthy_keys
      down.each { |name| @key_down.clear_key name }
      @key_held.set down.reject { |name| @key_held.send name }
      @key_up.clear
    end

    def clear
      @key_down.clear
      @key_held.clear
      @key_up.clear
      @active = false
    end

    def serialize
      { key_down: @key_down.serialize, key_held: @key_held.serialize, key_up: @key_up.serialize,
        has_focus: @has_focus }
    end

    include DirectionalInputHelperMethods
  end

  class MousePoint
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

    # One set of button flags; a slot holds nil or Kernel.tick_count + 1.
    class Keys
      LABELS = [:up, :down, :left, :right, :a, :b, :x, :y, :l1, :r1, :l2, :r2, :l3, :r3, :start, :select,
                :home, :directional_up, :directional_down, :directional_left, :directional_right]

      LABELS.each { |label| attr_accessor label }

      def back
        @select
      end

      def guide
        @home
      end

      def activate label
        instance_variable_set "@#{label}", Kernel.tick_count + 1
      end

      def deactivate label
        instance_variable_set "@#{label}", nil
      end

      def truthy_keys
        LABELS.select { |label| instance_variable_get "@#{label}" }
      end

      def clear
        LABELS.each { |label| instance_variable_set "@#{label}", nil }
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
        @key_down.deactivate label
        @key_held.activate label unless @key_held.send(label)
        @key_up.deactivate label
      when :up
        @key_down.deactivate label
        @key_held.deactivate label
        @key_up.activate label
      else
        raise ArgumentError
      end
    end

    def set_analog axis, value
      raw = value / 1000 * 1000
      return if instance_variable_get("@#{axis}_raw") == raw
      @active = true if raw != 0
      instance_variable_set "@#{axis}_raw", raw
      instance_variable_set "@#{axis}_perc", Controller.analog_to_perc(raw)
    end

    def left
      @key_up.left || @key_held.left
    end

    def right
      @key_up.right || @key_held.right
    end

    def up
      @key_up.up || @key_held.up
    end

    def down
      @key_up.down || @key_held.down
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
