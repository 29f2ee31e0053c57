# Array primitives: marking an Array gives it the attribute readers of its
# kind by position.
class Array
  def mark_as_common! method, kind_module
    return self if respond_to?(:primitive_marker)
    raise "* ERROR: ~Array##{method}~ can't mark a frozen Array as a primitive: #{self}.\n" if frozen?
    if $warn_array_primitives
      location = caller[1] || caller[0]
      $array_primitive_locations ||= {}
      unless $array_primitive_locations[location]
        $array_primitive_locations[location] = true
        puts "* ARRAY PRIMITIVE DETECTED AT:\n#{caller.join("\n")}"
      end
    end
    flatten!
    extend kind_module
    self
  end

  def mark_as_solid!
    mark_as_common! :mark_as_solid!, VEX::Primitive::Solid
  end

  def mark_as_border!
    mark_as_common! :mark_as_border!, VEX::Primitive::Border
  end

  def mark_as_sprite!
    mark_as_common! :mark_as_sprite!, VEX::Primitive::Sprite
  end

  def mark_as_label!
    mark_as_common! :mark_as_label!, VEX::Primitive::Label
  end

  def mark_as_line!
    mark_as_common! :mark_as_line!, VEX::Primitive::Line
  end

  def solid
    mark_as_solid!
  end

  def border
    mark_as_border!
  end

  def sprite
    mark_as_sprite!
  end

  def label
    mark_as_label!
  end

  def line
    mark_as_line!
  end

  def reject_nil
    reject { |e| e.nil? }
  end

  def reject_false
    reject { |e| !e }
  end

  def reject_falsey
    reject { |e| !e }
  end

  def self.reject_nil a
    a.reject_nil
  end

  def self.reject_falsey a
    a.reject_falsey
  end

  # A plain index loop: the enumerator machinery costs more than the block
  # on the short lists games map every frame.
  def map
    return to_enum(:map) unless block_given?
    result = []
    i = 0
    n = length
    while i < n
      result << yield(self[i])
      i += 1
    end
    result
  end

  def reject
    return to_enum(:reject) unless block_given?
    result = []
    i = 0
    n = length
    while i < n
      e = self[i]
      result << e unless yield(e)
      i += 1
    end
    result
  end

  def map_with_index &block
    return map.with_index unless block
    result = []
    i = 0
    n = length
    while i < n
      result << block.call(self[i], i)
      i += 1
    end
    result
  end

  def map_2d
    result = []
    each_with_index do |row, r|
      row.each_with_index { |e, c| result << yield(r, c, e) }
    end
    result
  end

  # The block gets the pair as two arguments when it takes two, else as one.
  def product other = self, &block
    pairs = []
    each { |x| other.each { |y| pairs << [x, y] } }
    return pairs unless block
    results = []
    pairs.each { |pair| results << (block.arity == 2 ? block.call(pair[0], pair[1]) : block.call(pair)) }
    results.flatten
  end

  def to_a_pairs
    each_slice(2).to_a
  end

  def pairs_to_hash
    result = {}
    each { |pair| result[pair[0]] = pair[1] }
    result
  end

  def second
    self[1]
  end

  def third
    self[2]
  end

  def rest
    self[1..-1] || []
  end

  def include_any? *items
    items.flatten.any? { |item| include? item }
  end

  def any_intersect_rect? other, tolerance = 0.1
    any? { |e| e.intersect_rect? other, tolerance }
  end

  # Drawn from Kernel#rand, so a seeded generator (replays) picks the same elements.
  def sample
    return nil if empty?
    self[rand(length)]
  end

  def copy
    map { |e| e.is_a?(Hash) || e.is_a?(Array) ? e.dup : e }
  end

  # Kept once: a reload of this file must not alias the override.
  alias __array_plus__ + unless method_defined? :__array_plus__

  def + other
    return __array_plus__(other) if other.is_a? Array
    return __array_plus__(other.to_a) if other.is_a? Enumerable
    error = RuntimeError.new "* ERROR:\n#{other.class} doesn't look like an Array.\n\n#{other}\n\n" \
                             "Attempted to invoke :+ against something that doesn't look like an Array (it's a(n) #{other.class}). " \
                             "Did you mean to use << instead of :+? The :<< function adds a single item, while the :+ function " \
                             "adds multiple items and expects an Array.\n\n"
    error.set_backtrace caller
    raise error
  end
end
