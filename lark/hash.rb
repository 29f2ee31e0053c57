# Hashes double as objects and as primitives: attribute readers with the
# fallbacks games rely on, a reader or writer for any other key on first use,
# and the primitive protocol.
class Hash
  def x
    return self[:x] if key? :x
    return self[:x1] if key? :x1
    (rect = self[:rect]) ? rect.x : ((point = self[:point]) ? point.x : nil)
  end

  def y
    return self[:y] if key? :y
    return self[:y1] if key? :y1
    (rect = self[:rect]) ? rect.y : ((point = self[:point]) ? point.y : nil)
  end

  def x1
    key?(:x1) ? self[:x1] : self[:x]
  end

  def y1
    key?(:y1) ? self[:y1] : self[:y]
  end

  def w
    (value = self[:w]) ? value : ((rect = self[:rect]) ? rect.w : nil)
  end

  def h
    (value = self[:h]) ? value : ((rect = self[:rect]) ? rect.h : nil)
  end

  def __color_component__ key, index
    return self[key] if key? key
    color = self[:rgb] || self[:rgba]
    return nil unless color
    if color.is_a?(Array) && !color.respond_to?(:primitive_marker)
      color[index]
    else
      color.send key
    end
  end

  def r
    __color_component__ :r, 0
  end

  def g
    __color_component__ :g, 1
  end

  def b
    __color_component__ :b, 2
  end

  def a
    __color_component__ :a, 3
  end

  def left
    key?(:left) ? self[:left] : x
  end

  def bottom
    key?(:bottom) ? self[:bottom] : y
  end

  def right
    key?(:right) ? self[:right] : x + w
  end

  def top
    key?(:top) ? self[:top] : y + h
  end

  def rect
    key?(:rect) ? self[:rect] : self
  end

  # Kernel#p would answer in place of the key :p.
  def p
    self[:p]
  end

  [:dx, :dy, :x2, :y2, :text, :size_enum, :size_px, :alignment_enum, :vertical_alignment_enum, :pos, :z,
   :font, :tile_x, :tile_y, :tile_w, :tile_h, :source_x, :source_y, :source_w, :source_h, :flip_horizontally,
   :flip_vertically, :angle_anchor_x, :angle_anchor_y, :angle, :angle_x, :angle_y, :blendmode_enum, :at,
   :path, :anchor_x, :anchor_y, :s, :id, :area, :hypotenuse].each do |name|
    define_method(name) { self[name] }
  end

  [:x, :dx, :y, :dy, :x2, :y2, :x3, :y3, :w, :h, :text, :size_enum, :size_px, :alignment_enum,
   :vertical_alignment_enum, :pos, :z, :r, :g, :b, :a, :font, :tile_x, :tile_y, :tile_w, :tile_h,
   :source_x, :source_y, :source_w, :source_h, :flip_horizontally, :flip_vertically, :angle_anchor_x,
   :angle_anchor_y, :angle, :angle_x, :angle_y, :blendmode_enum, :at, :path, :anchor_x, :anchor_y,
   :area, :hypotenuse].each do |name|
    define_method("#{name}=") { |value| self[name] = value }
  end

  def x1= value
    self[:x] = value
  end

  def y1= value
    self[:y] = value
  end

  def primitive_marker
    return self[:primitive_marker] if key? :primitive_marker
    return :label if key? :text
    return :sprite if key? :path
    return :solid if key? :x3
    return :line if key? :x2
    nil
  end

  [:solid, :sprite, :label, :line, :border].each do |kind|
    define_method("to_#{kind}") do |opts = nil|
      copy = dup
      copy[:primitive_marker] = kind
      opts ? copy.merge!(opts) : copy
    end
    define_method("#{kind}!") do |opts = nil|
      self[:primitive_marker] = kind
      merge!(opts) if opts
      self
    end
  end

  [:+, :-, :*, :/].each do |op|
    define_method(op) do |*args|
      raise NoMethodError, "Undefined method `#{op}' for #{self}:Hash"
    end
  end

  def shift_rect dx, dy
    merge(x: (x || 0) + dx, y: (y || 0) + dy)
  end

  def rect_shift_right dx
    shift_rect dx, 0
  end

  def rect_shift_up dy
    shift_rect 0, dy
  end

  def anchor_rect x_perc, y_perc
    merge(x: x - w * x_perc, y: y - h * y_perc)
  end

  # Entities and other Hash-like objects merge through their as_hash. Kept
  # once: a reload of this file must not alias the override.
  alias __hash_merge__ merge unless method_defined? :__hash_merge__
  alias __hash_merge_bang__ merge! unless method_defined? :__hash_merge_bang__

  def merge other, &block
    __hash_merge__(other.is_a?(Hash) ? other : other.as_hash, &block)
  end

  def merge! other, &block
    __hash_merge_bang__(other.is_a?(Hash) ? other : other.as_hash, &block)
  end

  def copy
    result = {}
    each do |k, v|
      result[k] = v.is_a?(Hash) || v.is_a?(Array) ? v.copy : v
    end
    result
  end

  def into other
    (other.is_a?(Hash) ? other : other.as_hash).merge self
  end

  def << other
    merge! other
    self
  end

  def >> other
    other.merge! self
    other
  end

  def associate hash = nil
    result = hash ? merge(hash) : dup
    block_given? ? yield(result) : result
  end

  def as_hash
    self
  end

  def to_hash
    self
  end

  def serialize
    self
  end

  def new_entity type, &block
    VEX::Entity.new_entity type, self, &block
  end

  def new_entity_strict type, &block
    VEX::Entity.new_entity_strict type, self, &block
  end

  def pretty_format char = " "
    Hash.pretty_format self, char
  end

  def self.__pretty_text__ value
    case value
    when Symbol then ":#{value}"
    when String then "\"#{value}\""
    when nil then "nil"
    else value.to_s
    end
  end

  # One entry per line; a nested Hash is laid out the same way, its further
  # lines indented to start under its opening brace.
  def self.pretty_format hash, char = " "
    entries = hash.map do |key, value|
      key_text = __pretty_text__ key
      value_text = value.is_a?(Hash) ? pretty_format(value, char) : __pretty_text__(value)
      indent = char * (key_text.length + 4)
      "#{key_text} => #{value_text.split("\n").join("\n#{indent}")}"
    end
    body = entries.join(",\n").split("\n").map { |line| "#{char * 2}#{line}" }.join("\n")
    "{\n#{body}\n}"
  end

  # A game's top-level method is a method of every object and would answer in
  # place of the key of the same name (a writer in place of storing under
  # it); a reader or writer on Hash answers first.
  def self.__shadow_top_level_method__ name
    text = name.to_s
    return if text.end_with?("?") || text.end_with?("!")
    first = text[0]
    return unless first == "_" || (first >= "a" && first <= "z") || (first >= "A" && first <= "Z")
    return unless instance_method(name).owner == Object
    if text.end_with? "="
      key = text[0..-2].to_sym
      define_method(name) { |value| self[key] = value }
    else
      key = text.end_with?("_") ? text[0..-2].to_sym : name
      define_method(name) { |*args| self[key] }
    end
  end

  def method_missing name, *args, &block
    text = name.to_s
    if text.end_with? "="
      return super if args.length != 1 || block
      key = text[0..-2].to_sym
      define_singleton_method(name) { |value| self[key] = value } unless frozen?
      self[key] = args[0]
    else
      return super if args.length > 1 || block || text.end_with?("?")
      key = text.end_with?("_") ? text[0..-2].to_sym : name
      define_singleton_method(name) { |*ignored| self[key] } unless frozen?
      self[key]
    end
  end
end
