# Gives a game class the frame's args and the objects hanging off it.
module AttrVEX
  CACHED = [:keyboard, :grid, :state, :temp_state, :inputs, :outputs, :vex, :passes,
            :pixel_arrays, :geometry, :layout, :easing, :audio, :events]

  def args
    @args
  end

  # The cached objects belonged to the previous args.
  def args= value
    @args = value
    CACHED.each { |name| instance_variable_set "@#{name}", nil }
  end

  CACHED.each do |name|
    ivar = "@#{name}"
    define_method name do
      value = instance_variable_get ivar
      return value if value
      source = @args || $args
      value = name == :keyboard ? source.inputs.keyboard : source.send(name)
      instance_variable_set ivar, value
    end
  end

  def new_entity type, init_hash = nil, &block
    state.new_entity type, init_hash, &block
  end

  def new_entity_strict type, init_hash = nil, &block
    state.new_entity_strict type, init_hash || {}, &block
  end
end
