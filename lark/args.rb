module VEX
  # Ruby's view of one console variable.
  class Cvar
    attr_reader :name, :help, :type

    def initialize name, help, type
      @name = name
      @help = help
      @type = type
    end

    def value
      $vex.ffi_misc.cvar_get(@name) if $vex && $vex.respond_to?(:ffi_misc) && $vex.ffi_misc.respond_to?(:cvar_get)
    end
  end

  # The object handed to the game's tick.
  class Args
    attr_reader :runtime

    def initialize runtime
      @runtime = runtime
    end

    def tick_count
      Kernel.tick_count
    end
  end
end

VEXCvar = VEX::Cvar
