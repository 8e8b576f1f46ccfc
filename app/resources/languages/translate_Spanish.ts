<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es_ES">
<context>
    <name>MainWindow</name>
    <message>
        <source>&amp;Setting</source>
        <translation>&amp;Configuración</translation>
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
        <translation>Activos</translation>
    </message>
    <message>
        <source>Dashboard</source>
        <translation>Tablero</translation>
    </message>
    <message>
        <source>MainWindow</source>
        <translation>Ventana principal</translation>
    </message>
    <message>
        <source>Malfunction</source>
        <translation>Avería</translation>
    </message>
    <message>
        <source>Powered by</source>
        <translation>Desarrollado por</translation>
    </message>
    <message>
        <source>Scanora</source>
        <translation>Scanora</translation>
    </message>
    <message>
        <source>Selected</source>
        <translation>Seleccionados</translation>
    </message>
    <message>
        <source>Set Language</source>
        <translation>elegir lenguaje</translation>
    </message>
    <message>
        <source>Tagged</source>
        <translation>Etiquetados</translation>
    </message>
    <message>
        <source>Visualizer</source>
        <translation>Visualizador</translation>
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
        <translation>+ AGREGAR</translation>
    </message>
    <message>
        <source>+ ADD NEW SENSOR MANUALLY</source>
        <translation>+ AGREGAR SENSOR MANUALMENTE</translation>
    </message>
    <message>
        <source>Adding a new sensor</source>
        <translation>Agregando un sensor nuevo</translation>
    </message>
    <message>
        <source>Dashboard</source>
        <translation>Tablero</translation>
    </message>
    <message>
        <source>Display all sensors</source>
        <translation>Mostrar todos los sensores</translation>
    </message>
    <message>
        <source>Enter an IP Address</source>
        <translation>Introduzca una dirección IP</translation>
    </message>
    <message>
        <source>Frame</source>
        <translation>Marco</translation>
    </message>
    <message>
        <source>Labeled</source>
        <translation>Etiquetados</translation>
    </message>
    <message>
        <source>Malfunctioning</source>
        <translation>Con avería</translation>
    </message>
    <message>
        <source>NO SENSORS FOUND</source>
        <translation>NO SE ENCONTRARON SENSORES</translation>
    </message>
    <message>
        <source>Offline</source>
        <translation>Desconectado</translation>
    </message>
    <message>
        <source>Online</source>
        <translation>En línea</translation>
    </message>
    <message>
        <source>Please check sensor connections, ensure you are searching the correct network and try again.</source>
        <translation>Compruebe las conexiones de los sensores, asegúrese de buscar en la red correcta e inténtelo de nuevo.</translation>
    </message>
    <message>
        <source>Search network</source>
        <translation>Buscar en la red</translation>
    </message>
    <message>
        <source>Searching network...</source>
        <translation>Buscando la red ...</translation>
    </message>
    <message>
        <source>Searching network...</source>
        <comment>set the text</comment>
        <translation>Buscando la red ...</translation>
    </message>
    <message>
        <source>Searching network....</source>
        <translation>Buscando la red ....</translation>
    </message>
    <message>
        <source>Selected</source>
        <translation>Seleccionados</translation>
    </message>
    <message>
        <source>Stop Searching</source>
        <translation>Detener la búsqueda</translation>
    </message>
    <message>
        <source>If your sensor is not found, see the troubleshooting section of the &lt;a href="https://example.invalid/scanora/guide"&gt;user guide&lt;/a&gt;.</source>
        <translation>Si no se encuentra su sensor, consulte la sección de solución de problemas de la &lt;a href="https://example.invalid/scanora/guide"&gt;guía del usuario&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>Search network</source>
        <comment>set the text</comment>
        <translation>Buscar en la red</translation>
    </message>
    <message>
        <source>Search again</source>
        <translation>Buscar de nuevo</translation>
    </message>
    <message>
        <source>Sensor</source>
        <translation>Sensor</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>Conectados</translation>
    </message>
    <message>
        <source>Malfunction</source>
        <translation>Averías</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Nombre</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Buscar</translation>
    </message>
    <message>
        <source>Clear search</source>
        <translation>Borrar búsqueda</translation>
    </message>
    <message>
        <source>Search sensors</source>
        <translation>Buscar sensores</translation>
    </message>
    <message>
        <source>Name A-Z</source>
        <translation>Nombre A-Z</translation>
    </message>
    <message>
        <source>Name Z-A</source>
        <translation>Nombre Z-A</translation>
    </message>
    <message>
        <source>Model Number</source>
        <translation>Número de modelo</translation>
    </message>
    <message>
        <source>All Sensors</source>
        <translation>Todos</translation>
    </message>
    <message>
        <source>IPv6 Address:</source>
        <translation>Dirección IPv6:</translation>
    </message>
    <message>
        <source>DNS Only</source>
        <translation>Solo DNS</translation>
    </message>
    <message>
        <source>Disconnect all</source>
        <translation>Desconectar</translation>
    </message>
    <message>
        <source>Disconnect All Sensors</source>
        <translation>Desconectar todos los sensores</translation>
    </message>
    <message>
        <source>Sorry, no sensors matched your search. Please try again.</source>
        <translation>Lo sentimos, ningún sensor coincide con su búsqueda. Inténtelo de nuevo.</translation>
    </message>
    <message>
        <source>Sensor Type</source>
        <translation>Tipo de sensor</translation>
    </message>
    <message>
        <source>Sensor IP</source>
        <translation>IP del sensor</translation>
    </message>
    <message>
        <source>Multicast IP:</source>
        <translation>IP multicast:</translation>
    </message>
    <message>
        <source>Sensor DNS</source>
        <translation>DNS del sensor</translation>
    </message>
    <message>
        <source>Click to stop searching</source>
        <translation>Pulse para detener la búsqueda</translation>
    </message>
    <message>
        <source>Global Settings</source>
        <translation>Ajustes globales</translation>
    </message>
    <message>
        <source>Display sensors with IPv6 address</source>
        <translation>Mostrar sensores con dirección IPv6</translation>
    </message>
    <message>
        <source>Display sensors with IPv4 address</source>
        <translation>Mostrar sensores con dirección IPv4</translation>
    </message>
    <message>
        <source>NO NETWORK FOUND</source>
        <translation>NO SE ENCONTRÓ NINGUNA RED</translation>
    </message>
    <message>
        <source>Please check the network connection, ensure you are connected to a network and try again.</source>
        <translation>Compruebe la conexión de red, asegúrese de estar conectado a una red e inténtelo de nuevo.</translation>
    </message>
    <message>
        <source>User name or password is empty</source>
        <translation>El nombre de usuario o la contraseña están vacíos</translation>
    </message>
    <message>
        <source>Enter Sensor IP Address</source>
        <translation>Introduzca la dirección IP del sensor</translation>
    </message>
    <message>
        <source>Enter valid multicast IP</source>
        <translation>Introduzca una IP multicast válida</translation>
    </message>
    <message>
        <source>Enter Valid Sensor IP Address</source>
        <translation>Introduzca una dirección IP de sensor válida</translation>
    </message>
    <message>
        <source>Enter Valid DNS</source>
        <translation>Introduzca un DNS válido</translation>
    </message>
    <message>
        <source>Wrong model. Detected </source>
        <translation>Modelo incorrecto. Detectado </translation>
    </message>
    <message>
        <source>Sensor already exists</source>
        <translation>El sensor ya existe</translation>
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
        <translation>&lt;b&gt;Instalado:&lt;/b&gt; </translation>
    </message>
    <message>
        <source>&lt;b&gt;Last Connected #:&lt;/b&gt; </source>
        <translation>&lt;b&gt;Última conexión #:&lt;/b&gt; </translation>
    </message>
    <message>
        <source>&lt;b&gt;Manufacted:&lt;/b&gt; </source>
        <translation>&lt;b&gt;Fabricado:&lt;/b&gt; </translation>
    </message>
    <message>
        <source>&lt;b&gt;Serial #:&lt;/b&gt; </source>
        <translation>&lt;b&gt;N.º de serie:&lt;/b&gt; </translation>
    </message>
    <message>
        <source>APD TEMP:</source>
        <translation>TEMP. APD:</translation>
    </message>
    <message>
        <source>Frame</source>
        <translation>Marco</translation>
    </message>
    <message>
        <source>LASER TEMP:</source>
        <translation>TEMP. LÁSER:</translation>
    </message>
    <message>
        <source>MODEL: Fjord</source>
        <translation>MODELO: Fjord</translation>
    </message>
    <message>
        <source>NO RETURN:</source>
        <translation>SIN RETORNO:</translation>
    </message>
    <message>
        <source>TURRET SPEED:</source>
        <translation>VELOCIDAD DE TORRETA:</translation>
    </message>
    <message>
        <source>TextLabel</source>
        <translation>TextLabel</translation>
    </message>
    <message>
        <source>Too high</source>
        <translation>Demasiado alto</translation>
    </message>
    <message>
        <source>ZYNC TEMP:</source>
        <translation>TEMP. ZYNC:</translation>
    </message>
    <message>
        <source>&lt;b&gt;MAC Address:&lt;/b&gt; </source>
        <translation>&lt;b&gt;Dirección MAC:&lt;/b&gt; </translation>
    </message>
    <message>
        <source>FOV Scan Field:</source>
        <translation>Campo de escaneo FOV:</translation>
    </message>
    <message>
        <source>Device:</source>
        <translation>Dispositivo:</translation>
    </message>
    <message>
        <source>SENSOR TEMP:</source>
        <translation>TEMP. SENSOR:</translation>
    </message>
    <message>
        <source>Serial#:</source>
        <translation>N.º de serie:</translation>
    </message>
    <message>
        <source>N/A</source>
        <translation>N/D</translation>
    </message>
    <message>
        <source>MAC Address:</source>
        <translation>Dirección MAC:</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=" font-weight:600;"&gt;NMEA/PPS: &lt;/span&gt;N/A&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=" font-weight:600;"&gt;NMEA/PPS: &lt;/span&gt;N/D&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>NO ERRORS</source>
        <translation>SIN ERRORES</translation>
    </message>
    <message>
        <source>FRAME RATE</source>
        <translation>FRECUENCIA</translation>
    </message>
    <message>
        <source>Configuration</source>
        <translation>Configuración</translation>
    </message>
    <message>
        <source>Edit</source>
        <translation>Editar</translation>
    </message>
    <message>
        <source>IP</source>
        <translation>IP</translation>
    </message>
    <message>
        <source>Sensor Name</source>
        <translation>Nombre del sensor</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Borrar</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Guardar</translation>
    </message>
    <message>
        <source>&lt;b&gt;Serial #: &lt;/b&gt; </source>
        <translation>&lt;b&gt;N.º de serie: &lt;/b&gt; </translation>
    </message>
    <message>
        <source>&lt;b&gt;MAC Address: &lt;/b&gt;</source>
        <translation>&lt;b&gt;Dirección MAC: &lt;/b&gt;</translation>
    </message>
    <message>
        <source>&lt;b&gt;Device: &lt;/b&gt;</source>
        <translation>&lt;b&gt;Dispositivo: &lt;/b&gt;</translation>
    </message>
    <message>
        <source>MODEL: </source>
        <translation>MODELO: </translation>
    </message>
    <message>
        <source>&lt;b&gt;NMEA/PPS: &lt;/b&gt;</source>
        <translation>&lt;b&gt;NMEA/PPS: &lt;/b&gt;</translation>
    </message>
    <message>
        <source>&lt;b&gt;FOV Scan Field: &lt;/b&gt;</source>
        <translation>&lt;b&gt;Campo de escaneo FOV: &lt;/b&gt;</translation>
    </message>
    <message>
        <source>ERROR!</source>
        <translation>¡ERROR!</translation>
    </message>
    <message>
        <source>NO ERROR</source>
        <translation>SIN ERROR</translation>
    </message>
    <message>
        <source>UNKNOWN</source>
        <translation>DESCONOCIDO</translation>
    </message>
    <message>
        <source>STATUS UNKNOWN</source>
        <translation>ESTADO DESCONOCIDO</translation>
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
        <translation>Marco</translation>
    </message>
    <message>
        <source>CONNECT</source>
        <translation>CONECTAR</translation>
    </message>
    <message>
        <source>DISCONNECT</source>
        <translation>DESCONECTAR</translation>
    </message>
    <message>
        <source>Last seen: &lt;b&gt;</source>
        <translation>Ultima vez visto: &lt;b&gt;</translation>
    </message>
    <message>
        <source>Offline</source>
        <translation>Desconectado</translation>
    </message>
    <message>
        <source>Sensor not found.</source>
        <translation>Sensor no encontrado.</translation>
    </message>
    <message>
        <source>Adding a new sensor</source>
        <translation>Agregando un sensor nuevo</translation>
    </message>
    <message>
        <source>Incorrect Sensor Credentials</source>
        <translation>Credenciales del sensor incorrectas</translation>
    </message>
    <message>
        <source>Check the sensor type.</source>
        <translation>Compruebe el tipo de sensor.</translation>
    </message>
    <message>
        <source>Connection failed</source>
        <translation>Conexión fallida</translation>
    </message>
    <message>
        <source> after %1 s</source>
        <translation> tras %1 s</translation>
    </message>
    <message>
        <source>No data from the driver%1</source>
        <translation>Sin datos del controlador%1</translation>
    </message>
    <message>
        <source>No data from the sensor%1</source>
        <translation>Sin datos del sensor%1</translation>
    </message>
</context>
<context>
    <name>VisualizeFrame</name>
    <message>
        <source>Frame</source>
        <translation>Marco</translation>
    </message>
</context>
<context>
    <name>CredentialDialog</name>
    <message>
        <source>Dialog</source>
        <translation>Diálogo</translation>
    </message>
    <message>
        <source>Enter Credentials</source>
        <translation>Introducir credenciales</translation>
    </message>
    <message>
        <source>User Name</source>
        <translation>Nombre de usuario</translation>
    </message>
    <message>
        <source>Enter User Name</source>
        <translation>Introduzca el nombre de usuario</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Contraseña</translation>
    </message>
    <message>
        <source>Enter Password</source>
        <translation>Introduzca la contraseña</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>Submit</source>
        <translation>Enviar</translation>
    </message>
</context>
<context>
    <name>AddNewSensorDialog</name>
    <message>
        <source>Dialog</source>
        <translation>Diálogo</translation>
    </message>
    <message>
        <source>Add New Sensor</source>
        <translation>Agregar sensor nuevo</translation>
    </message>
    <message>
        <source>Sensor Type</source>
        <translation>Tipo de sensor</translation>
    </message>
    <message>
        <source>Sensor IP</source>
        <translation>IP del sensor</translation>
    </message>
    <message>
        <source>Multicast IP</source>
        <translation>IP multicast</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Agregar</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Error</translation>
    </message>
</context>
</TS>
