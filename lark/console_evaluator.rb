module VEX
  # The scope in which console commands run.
  class ConsoleEvaluator
    class << self
      def args
        $args
      end

      def vex
        $vex
      end

      def state
        $state
      end

      def wizards
        $wizards
      end

      def locals
        @locals ||= {}
      end
    end
  end
end
