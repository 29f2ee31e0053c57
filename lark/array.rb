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

  def map_with_index &block
    return map.with_index unless block
    each_with_index.map { |e, i| block.call e, i }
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

  def copy
    map { |e| e.is_a?(Hash) || e.is_a?(Array) ? e.dup : e }
  end
end
