module VEX
  class Runtime
    # Retired runtime methods that answer with a message naming their
    # replacement, instead of a missing-method error. None are retired yet.
    module Deprecated
    end
  end
end
