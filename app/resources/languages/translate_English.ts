<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_GB">
<context>
    <name>MainWindow</name>
    <message>
        <source>&amp;Setting</source>
        <translation>&amp;Setting</translation>
    </message>
    <message>
        <source>...</source>
        <translation>...</translation>
    </message>
    <message>
        <source>0</source>
        <translation>0</translation>
    </message>
    <message>
        <source>Active</source>
        <translation>Active</translation>
    </message>
    <message>
        <source>Dashboard</source>
        <translation>Dashboard</translation>
    </message>
    <message>
        <source>MainWindow</source>
        <translation>MainWindow</translation>
    </message>
    <message>
        <source>Malfunction</source>
        <translation>Malfunction</translation>
    </message>
    <message>
        <source>Powered by</source>
        <translation>Powered by</translation>
    </message>
    <message>
        <source>Scanora</source>
        <translation>Scanora</translation>
    </message>
    <message>
        <source>Selected</source>
        <translation>Selected</translation>
    </message>
    <message>
        <source>Set Language</source>
        <translation>Set Language</translation>
    </message>
    <message>
        <source>Tagged</source>
        <translation>Tagged</translation>
    </message>
    <message>
        <source>Visualizer</source>
        <translation>Visualizer</translation>
    </message>
    <message>
        <source>Solvane</source>
        <translation>Solvane</translation>
    </message>
</context>
<context>
    <name>DashboardFrame</name>
    <message>
        <source>+ ADD NEW</source>
        <translation>+ ADD NEW</translation>
    </message>
    <message>
        <source>+ ADD NEW SENSOR MANUALLY</source>
        <translation>+ ADD NEW SENSOR MANUALLY</translation>
    </message>
    <message>
        <source>Adding a new sensor</source>
        <translation>Adding a new sensor</translation>
    </message>
    <message>
        <source>Dashboard</source>
        <translation>Dashboard</translation>
    </message>
    <message>
        <source>Display all sensors</source>
        <translation>Display all sensors</translation>
    </message>
    <message>
        <source>Enter an IP Address</source>
        <translation>Enter an IP Address</translation>
    </message>
    <message>
        <source>Frame</source>
        <translation>Frame</translation>
    </message>
    <message>
        <source>Labeled</source>
        <translation>Labeled</translation>
    </message>
    <message>
        <source>Malfunctioning</source>
        <translation>Malfunctioning</translation>
    </message>
    <message>
        <source>NO SENSORS FOUND</source>
        <translation>NO SENSORS FOUND</translation>
    </message>
    <message>
        <source>Offline</source>
        <translation>Offline</translation>
    </message>
    <message>
        <source>Online</source>
        <translation>Online</translation>
    </message>
    <message>
        <source>Please check sensor connections, ensure you are searching the correct network and try again.</source>
        <translation>Please check sensor connections, ensure you are searching the correct network and try again.</translation>
    </message>
    <message>
        <source>Search network</source>
        <translation>Search network</translation>
    </message>
    <message>
        <source>Searching network...</source>
        <translation>Searching network...</translation>
    </message>
    <message>
        <source>Searching network...</source>
        <comment>set the text</comment>
        <translation>Searching network...</translation>
    </message>
    <message>
        <source>Searching network....</source>
        <translation>Searching network....</translation>
    </message>
    <message>
        <source>Selected</source>
        <translation>Selected</translation>
    </message>
    <message>
        <source>Stop Searching</source>
        <translation>Stop Searching</translation>
    </message>
    <message>
        <source>If your sensor is not found, see the troubleshooting section of the &lt;a href="https://example.invalid/scanora/guide"&gt;user guide&lt;/a&gt;.</source>
        <translation>If your sensor is not found, see the troubleshooting section of the &lt;a href="https://example.invalid/scanora/guide"&gt;user guide&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>Search network</source>
        <comment>set the text</comment>
        <translation>Search network</translation>
    </message>
    <message>
        <source>Search again</source>
        <translation>Search again</translation>
    </message>
    <message>
        <source>Sensor</source>
        <translation>Sensor</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>Connected</translation>
    </message>
    <message>
        <source>Malfunction</source>
        <translation>Malfunction</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>Clear search</source>
        <translation>Clear search</translation>
    </message>
    <message>
        <source>Search sensors</source>
        <translation>Search sensors</translation>
    </message>
    <message>
        <source>Name A-Z</source>
        <translation>Name A-Z</translation>
    </message>
    <message>
        <source>Name Z-A</source>
        <translation>Name Z-A</translation>
    </message>
    <message>
        <source>Model Number</source>
        <translation>Model Number</translation>
    </message>
    <message>
        <source>All Sensors</source>
        <translation>All Sensors</translation>
    </message>
    <message>
        <source>IPv6 Address:</source>
        <translation>IPv6 Address:</translation>
    </message>
    <message>
        <source>DNS Only</source>
        <translation>DNS Only</translation>
    </message>
    <message>
        <source>Disconnect all</source>
        <translation>Disconnect all</translation>
    </message>
    <message>
        <source>Disconnect All Sensors</source>
        <translation>Disconnect All Sensors</translation>
    </message>
    <message>
        <source>Sorry, no sensors matched your search. Please try again.</source>
        <translation>Sorry, no sensors matched your search. Please try again.</translation>
    </message>
    <message>
        <source>Sensor Type</source>
        <translation>Sensor Type</translation>
    </message>
    <message>
        <source>Sensor IP</source>
        <translation>Sensor IP</translation>
    </message>
    <message>
        <source>Multicast IP:</source>
        <translation>Multicast IP:</translation>
    </message>
    <message>
        <source>Sensor DNS</source>
        <translation>Sensor DNS</translation>
    </message>
    <message>
        <source>Click to stop searching</source>
        <translation>Click to stop searching</translation>
    </message>
    <message>
        <source>Global Settings</source>
        <translation>Global Settings</translation>
    </message>
    <message>
        <source>Display sensors with IPv6 address</source>
        <translation>Display sensors with IPv6 address</translation>
    </message>
    <message>
        <source>Display sensors with IPv4 address</source>
        <translation>Display sensors with IPv4 address</translation>
    </message>
    <message>
        <source>NO NETWORK FOUND</source>
        <translation>NO NETWORK FOUND</translation>
    </message>
    <message>
        <source>Please check the network connection, ensure you are connected to a network and try again.</source>
        <translation>Please check the network connection, ensure you are connected to a network and try again.</translation>
    </message>
    <message>
        <source>User name or password is empty</source>
        <translation>User name or password is empty</translation>
    </message>
    <message>
        <source>Enter Sensor IP Address</source>
        <translation>Enter Sensor IP Address</translation>
    </message>
    <message>
        <source>Enter valid multicast IP</source>
        <translation>Enter valid multicast IP</translation>
    </message>
    <message>
        <source>Enter Valid Sensor IP Address</source>
        <translation>Enter Valid Sensor IP Address</translation>
    </message>
    <message>
        <source>Enter Valid DNS</source>
        <translation>Enter Valid DNS</translation>
    </message>
    <message>
        <source>Wrong model. Detected </source>
        <translation>Wrong model. Detected </translation>
    </message>
    <message>
        <source>Sensor already exists</source>
        <translation>Sensor already exists</translation>
    </message>
</context>
<context>
    <name>SensorStatusDetailFrame</name>
    <message>
        <source>37 C</source>
        <translation>37 C</translation>
    </message>
    <message>
        <source>45 C</source>
        <translation>45 C</translation>
    </message>
    <message>
        <source>65 C</source>
        <translation>65 C</translation>
    </message>
    <message>
        <source>&lt;b&gt;Installed:&lt;/b&gt; </source>
        <translation>&lt;b&gt;Installed:&lt;/b&gt; </translation>
    </message>
    <message>
        <source>&lt;b&gt;Last Connected #:&lt;/b&gt; </source>
        <translation>&lt;b&gt;Last Connected #:&lt;/b&gt; </translation>
    </message>
    <message>
        <source>&lt;b&gt;Manufacted:&lt;/b&gt; </source>
        <translation>&lt;b&gt;Manufacted:&lt;/b&gt; </translation>
    </message>
    <message>
        <source>&lt;b&gt;Serial #:&lt;/b&gt; </source>
        <translation>&lt;b&gt;Serial #:&lt;/b&gt; </translation>
    </message>
    <message>
        <source>APD TEMP:</source>
        <translation>APD TEMP:</translation>
    </message>
    <message>
        <source>Frame</source>
        <translation>Frame</translation>
    </message>
    <message>
        <source>LASER TEMP:</source>
        <translation>LASER TEMP:</translation>
    </message>
    <message>
        <source>MODEL: Fjord</source>
        <translation>MODEL: Fjord</translation>
    </message>
    <message>
        <source>NO RETURN:</source>
        <translation>NO RETURN:</translation>
    </message>
    <message>
        <source>TURRET SPEED:</source>
        <translation>TURRET SPEED:</translation>
    </message>
    <message>
        <source>TextLabel</source>
        <translation>TextLabel</translation>
    </message>
    <message>
        <source>Too high</source>
        <translation>Too high</translation>
    </message>
    <message>
        <source>ZYNC TEMP:</source>
        <translation>ZYNC TEMP:</translation>
    </message>
    <message>
        <source>&lt;b&gt;MAC Address:&lt;/b&gt; </source>
        <translation>&lt;b&gt;MAC Address:&lt;/b&gt; </translation>
    </message>
    <message>
        <source>FOV Scan Field:</source>
        <translation>FOV Scan Field:</translation>
    </message>
    <message>
        <source>Device:</source>
        <translation>Device:</translation>
    </message>
    <message>
        <source>SENSOR TEMP:</source>
        <translation>SENSOR TEMP:</translation>
    </message>
    <message>
        <source>Serial#:</source>
        <translation>Serial#:</translation>
    </message>
    <message>
        <source>N/A</source>
        <translation>N/A</translation>
    </message>
    <message>
        <source>MAC Address:</source>
        <translation>MAC Address:</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=" font-weight:600;"&gt;NMEA/PPS: &lt;/span&gt;N/A&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=" font-weight:600;"&gt;NMEA/PPS: &lt;/span&gt;N/A&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>NO ERRORS</source>
        <translation>NO ERRORS</translation>
    </message>
    <message>
        <source>FRAME RATE</source>
        <translation>FRAME RATE</translation>
    </message>
    <message>
        <source>Configuration</source>
        <translation>Configuration</translation>
    </message>
    <message>
        <source>Edit</source>
        <translation>Edit</translation>
    </message>
    <message>
        <source>IP</source>
        <translation>IP</translation>
    </message>
    <message>
        <source>Sensor Name</source>
        <translation>Sensor Name</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>&lt;b&gt;Serial #: &lt;/b&gt; </source>
        <translation>&lt;b&gt;Serial #: &lt;/b&gt; </translation>
    </message>
    <message>
        <source>&lt;b&gt;MAC Address: &lt;/b&gt;</source>
        <translation>&lt;b&gt;MAC Address: &lt;/b&gt;</translation>
    </message>
    <message>
        <source>&lt;b&gt;Device: &lt;/b&gt;</source>
        <translation>&lt;b&gt;Device: &lt;/b&gt;</translation>
    </message>
    <message>
        <source>MODEL: </source>
        <translation>MODEL: </translation>
    </message>
    <message>
        <source>&lt;b&gt;NMEA/PPS: &lt;/b&gt;</source>
        <translation>&lt;b&gt;NMEA/PPS: &lt;/b&gt;</translation>
    </message>
    <message>
        <source>&lt;b&gt;FOV Scan Field: &lt;/b&gt;</source>
        <translation>&lt;b&gt;FOV Scan Field: &lt;/b&gt;</translation>
    </message>
    <message>
        <source>ERROR!</source>
        <translation>ERROR!</translation>
    </message>
    <message>
        <source>NO ERROR</source>
        <translation>NO ERROR</translation>
    </message>
    <message>
        <source>UNKNOWN</source>
        <translation>UNKNOWN</translation>
    </message>
    <message>
        <source>STATUS UNKNOWN</source>
        <translation>STATUS UNKNOWN</translation>
    </message>
</context>
<context>
    <name>SensorStatusFrame</name>
    <message>
        <source>...</source>
        <translation>...</translation>
    </message>
    <message>
        <source>Frame</source>
        <translation>Frame</translation>
    </message>
    <message>
        <source>CONNECT</source>
        <translation>CONNECT</translation>
    </message>
    <message>
        <source>DISCONNECT</source>
        <translation>DISCONNECT</translation>
    </message>
    <message>
        <source>Last seen: &lt;b&gt;</source>
        <translation>Last seen: &lt;b&gt;</translation>
    </message>
    <message>
        <source>Offline</source>
        <translation>Offline</translation>
    </message>
    <message>
        <source>Sensor not found.</source>
        <translation>Sensor not found.</translation>
    </message>
    <message>
        <source>Adding a new sensor</source>
        <translation>Adding a new sensor</translation>
    </message>
    <message>
        <source>Incorrect Sensor Credentials</source>
        <translation>Incorrect Sensor Credentials</translation>
    </message>
    <message>
        <source>Check the sensor type.</source>
        <translation>Check the sensor type.</translation>
    </message>
    <message>
        <source>Connection failed</source>
        <translation>Connection failed</translation>
    </message>
    <message>
        <source> after %1 s</source>
        <translation> after %1 s</translation>
    </message>
    <message>
        <source>No data from the driver%1</source>
        <translation>No data from the driver%1</translation>
    </message>
    <message>
        <source>No data from the sensor%1</source>
        <translation>No data from the sensor%1</translation>
    </message>
</context>
<context>
    <name>VisualizeFrame</name>
    <message>
        <source>Frame</source>
        <translation>Frame</translation>
    </message>
</context>
<context>
    <name>CredentialDialog</name>
    <message>
        <source>Dialog</source>
        <translation>Dialog</translation>
    </message>
    <message>
        <source>Enter Credentials</source>
        <translation>Enter Credentials</translation>
    </message>
    <message>
        <source>User Name</source>
        <translation>User Name</translation>
    </message>
    <message>
        <source>Enter User Name</source>
        <translation>Enter User Name</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>Enter Password</source>
        <translation>Enter Password</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>Submit</source>
        <translation>Submit</translation>
    </message>
</context>
<context>
    <name>AddNewSensorDialog</name>
    <message>
        <source>Dialog</source>
        <translation>Dialog</translation>
    </message>
    <message>
        <source>Add New Sensor</source>
        <translation>Add New Sensor</translation>
    </message>
    <message>
        <source>Sensor Type</source>
        <translation>Sensor Type</translation>
    </message>
    <message>
        <source>Sensor IP</source>
        <translation>Sensor IP</translation>
    </message>
    <message>
        <source>Multicast IP</source>
        <translation>Multicast IP</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Error</translation>
    </message>
</context>
</TS>
