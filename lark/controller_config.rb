module VEX
  class Controller
    # The on-screen mapping tool for joysticks the platform does not know. It
    # records the raw joysticks the engine reports; the screen itself is not
    # shown yet.
    class Config
      attr_reader :raw_joysticks

      def initialize runtime
        @runtime = runtime
        @raw_joysticks = {}
      end

      def active?
        false
      end

      def tick args
      end

      def rawjoystick_connected jid, name, guid
        return if jid < 0
        @raw_joysticks[jid] = { name: name, guid: guid }
      end

      def rawjoystick_disconnected jid
        return if jid < 0
        @raw_joysticks.delete jid
      end

      def rawjoystick_axis jid, axis, value
      end

      def rawjoystick_hat jid, hat, value
      end

      def rawjoystick_button jid, button, pressed
      end
    end
  end
end
