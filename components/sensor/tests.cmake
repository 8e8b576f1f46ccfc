# Tests of the sensor part.
