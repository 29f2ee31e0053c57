module VEX
  # Method-call tracing of game classes. Nothing is traced yet; the runtime
  # removes tracing whenever code is reloaded.
  module Trace
    def self.untrace_classes!
      $trace_enabled = false
    end

    def self.last_method
      nil
    end
  end
end
