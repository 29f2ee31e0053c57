module VEX
  # Easing curves evaluated over frame counts. Every function takes and gives a
  # value in 0..1.
  module Easing
    def self.ease start_tick, current_tick, duration, *definitions
      ease_extended start_tick, current_tick, start_tick + duration, nil, nil, *definitions
    end

    # The two defaults are part of the signature games call with; the curve is
    # clamped, so they are never needed.
    def self.ease_extended start_tick, current_tick, end_tick, default_before, default_after, *definitions
      definitions = definitions.flatten
      definitions = [:identity] if definitions.empty?
      duration = end_tick - start_tick
      # A zero-length ease is over as soon as it starts.
      y = duration == 0 ? 1.0 : ((current_tick - start_tick).to_f / duration).clamp(0.0, 1.0)
      definitions.each do |definition|
        y = exec_definition(definition, start_tick, duration, y).clamp(0.0, 1.0)
      end
      y
    end

    def self.exec_definition definition, start_tick, duration, x
      # Curves are the module's functions of one value; ease and its kin are not.
      if definition.is_a?(Symbol) && VEX::Easing.singleton_methods.include?(definition) && method(definition).arity == 1
        send definition, x
      elsif definition.is_a? Proc
        definition.call(*__accepted_arguments__(definition, [x, start_tick, duration]))
      else
        raise "* ERROR:\nI don't know how to execute easing function with definition #{definition}.\n\n"
      end
    end

    # A callable is given only as many arguments as it takes: a lambda
    # rejects more, and an optional parameter hides in a negative arity.
    def self.__accepted_arguments__ callable, arguments
      arity = callable.arity
      return arguments.first(arity) if arity >= 0
      parameters = callable.parameters
      return arguments if parameters.any? { |kind, _| kind == :rest }
      arguments.first(parameters.count { |kind, _| kind == :req || kind == :opt })
    end

    def self.ease_spline start_tick, current_tick, duration, spline
      ease_spline_extended start_tick, current_tick, start_tick + duration, spline
    end

    def self.ease_spline_extended start_tick, current_tick, end_tick, spline
      return spline[-1][-1] if current_tick >= end_tick
      duration = end_tick - start_tick
      t = duration <= 0 ? 0.0 : ((current_tick - start_tick).to_f / duration).clamp(0.0, 1.0)
      share = 1.0 / spline.length
      index = (t / share).to_i
      index = spline.length - 1 if index >= spline.length
      u = t / share - index
      a, b, c, d = spline[index]
      VEX::Geometry.cubic_bezier u, a, b, c, d
    end

    def self.identity x
      x
    end

    def self.flip x
      1 - x
    end

    def self.quad x
      x * x
    end

    def self.cube x
      x * x * x
    end

    def self.quart x
      x * x * x * x * x
    end

    def self.quint x
      x * x * x * x * x * x
    end

    def self.smooth_start_quad(x) = quad(x)
    def self.smooth_start_cube(x) = cube(x)
    def self.smooth_start_quart(x) = quart(x)
    def self.smooth_start_quint(x) = quint(x)
    def self.smooth_stop_quad(x) = flip(quad(flip(x)))
    def self.smooth_stop_cube(x) = flip(cube(flip(x)))
    def self.smooth_stop_quart(x) = flip(quart(flip(x)))
    def self.smooth_stop_quint(x) = flip(quint(flip(x)))
  end
end

Easing = VEX::Easing
